// SPDX-License-Identifier: MIT
#include "output_name.hpp"

// The "." may stand anywhere in the name, in a directory too; an extension is never replaced.
std::string with_default_extension(std::string_view name, std::string_view extension)
{
    std::string result(name);
    if (result.find('.') == std::string::npos) {
        result += extension;
    }
    return result;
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

std::string converted_name(const std::string& input_name)
{
    return with_default_extension(suggested_output_name(input_name), ".lzh");
}
