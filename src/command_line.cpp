#include "command_line.hpp"

#include "platform.hpp"
#include "shell_argument.hpp"

#include <string_view>

namespace {

// The "." may stand anywhere in the name, in a directory too; an extension is never replaced.
std::string with_default_extension(std::string_view name, std::string_view extension)
{
    std::string result(name);
    if (result.find('.') == std::string::npos) {
        result += extension;
    }
    return result;
}

}  // namespace

std::optional<FileNames> parse_command_line(int argc, const char* const* argv)
{
    if (argc < 2) {
        return std::nullopt;
    }
    return FileNames{with_default_extension(argv[1], ".sfx"), with_default_extension(argv[argc - 1], ".lzh"),
                     argc == 2, invoked_name(argc, argv)};
}

std::string invoked_name(int argc, const char* const* argv)
{
    return argc > 0 && argv[0] != nullptr ? argv[0] : DEFAULT_INVOKED_NAME;
}

std::string suggested_output_name(const std::string& input_name)
{
    // Either separator: a Windows name may use both, and the suggestion only reads the name.
    const std::size_t separator = input_name.find_last_of("/\\");
    const std::size_t last_part = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t dot = input_name.rfind('.');
    // A "." that starts the last part begins its name, not an extension.
    const bool has_extension = dot != std::string::npos && dot > last_part;
    const std::string stem = has_extension ? input_name.substr(0, dot) : input_name;
    const auto with_lzh = [](const std::string& name) {
        return name.find('.') == std::string::npos ? name : name + ".lzh";
    };
    const std::string suggestion = with_lzh(stem);
    return with_default_extension(suggestion, ".lzh") != input_name ? suggestion : with_lzh(stem + "-plain");
}

std::string as_argument(const std::string& name) { return shell_argument(name); }

void print_usage(const std::string& invoked_name)
{
    print_line("Usage:      " + invoked_name + " infile[.sfx] [outfile[.lzh]]");
    print_line("");
    print_line("Purpose:    Converts self dissolving LHARChive to an LHARChive");
}
