#include "command_line.hpp"

#include "platform.hpp"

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
    return FileNames{with_default_extension(argv[1], ".sfx"),
                     with_default_extension(argv[argc - 1], ".lzh")};
}

void print_usage(const std::string& invoked_name)
{
    print_line("Usage:      " + invoked_name + " infile[.sfx] [outfile[.lzh]]");
    print_line("");
    print_line("Purpose:    Converts self dissolving LHARChive to an LHARChive");
}
