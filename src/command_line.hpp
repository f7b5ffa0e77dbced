#pragma once

#include <optional>
#include <string>

struct FileNames {
    std::string input_name;
    std::string output_name;
};

// The input name is the first argument, the output name the last one; each gets its default
// extension (".sfx", ".lzh") when it holds no "." anywhere. No names without an argument.
std::optional<FileNames> parse_command_line(int argc, const char* const* argv);

void print_usage(const std::string& invoked_name);
