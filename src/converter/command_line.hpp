// SPDX-License-Identifier: MIT
#pragma once

#include "output_name.hpp"

#include <optional>
#include <string>

// The name the tool goes by where the system gives no argument 0.
inline constexpr const char* DEFAULT_INVOKED_NAME = "lzhstrip";

// Argument 0, or the default where there is none.
std::string invoked_name(int argc, const char* const* argv);

struct FileNames {
    std::string input_name;
    std::string output_name;
    bool from_one_name = false;             // both names come from the one argument given
    std::string invoked_name = DEFAULT_INVOKED_NAME;  // argument 0, the name the tool was run by
};

// The input name is the first argument, the output name the last one; each gets its default
// extension (".sfx", ".lzh") when it holds no "." anywhere. No names without an argument.
std::optional<FileNames> parse_command_line(int argc, const char* const* argv);

void print_usage(const std::string& invoked_name);

// The name as the system's usual shell takes it pasted into a command line: that very name, and
// nothing run (platform.hpp).
std::string as_argument(const std::string& name);
