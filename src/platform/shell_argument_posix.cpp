// SPDX-License-Identifier: MIT
#include "platform.hpp"

#include <string_view>

// A POSIX shell reads nothing into these characters, wherever they stand in a word ("=" is left
// out: a first word holding one is an assignment). Any other name goes in single quotes, inside
// which no character is special but the quote itself, which is written as '\'' (the quotes
// closed, a quote escaped, the quotes opened again). So $, `, \, ", !, spaces and bytes that are
// no ASCII all stand for themselves.
std::string shell_argument(const std::string& name)
{
    static constexpr std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+,:@%-";
    if (!name.empty() && name.find_first_not_of(plain) == std::string::npos) {
        return name;
    }
    std::string quoted = "'";
    for (const char c : name) {
        quoted += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
    }
    return quoted + "'";
}
