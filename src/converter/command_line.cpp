// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include "platform.hpp"

std::optional<FileNames> parse_command_line(int argc, const char* const* argv)
{
    if (argc < 2) {
        return std::nullopt;
    }
    // With one argument, argv[1] and argv[argc - 1] are the same string: "game" gives game.sfx and
    // game.lzh, but "game.exe" holds a "." and so stays as both names. Arguments between the first
    // and the last are ignored.
    return FileNames{with_default_extension(argv[1], ".sfx"), with_default_extension(argv[argc - 1], ".lzh"),
                     argc == 2, invoked_name(argc, argv)};
}

std::string invoked_name(int argc, const char* const* argv)
{
    return argc > 0 && argv[0] != nullptr ? argv[0] : DEFAULT_INVOKED_NAME;
}

std::string as_argument(const std::string& name) { return shell_argument(name); }

void print_usage(const std::string& invoked_name)
{
    print_line("Usage:      " + invoked_name + " infile[.sfx] [outfile[.lzh]]");
    print_line("");
    print_line("Purpose:    Converts self dissolving LHARChive to an LHARChive");
}
