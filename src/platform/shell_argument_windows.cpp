// SPDX-License-Identifier: MIT
#include "platform.hpp"

#include <string_view>

// cmd and PowerShell both take a text in double quotes as it stands, with a few exceptions: in
// PowerShell, "$" expands a variable or runs what "$(...)" holds, "`" escapes the next character,
// and the typographic double quotes end the text as '"' does; cmd expands %NAME% (and !NAME!
// under delayed expansion, which is off unless switched on). No quoting reads all of these alike
// in both shells. PowerShell's are escaped with its backtick, which cmd keeps as a character of
// the name: there cmd names another file, but neither shell runs anything. A name with "%" may
// be expanded by cmd where a variable of that name is set. A Windows name holds no '"'.
std::string shell_argument(const std::string& name)
{
    // Nothing in these is special to either shell; "," ";" and "=" part arguments in cmd, "@"
    // and "{" begin something in PowerShell.
    static constexpr std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./\\:+-";
    if (!name.empty() && name.find_first_not_of(plain) == std::string::npos) {
        return name;
    }
    static constexpr std::string_view powershell_specials[] = {"$", "`", "\xE2\x80\x9C", "\xE2\x80\x9D",
                                                               "\xE2\x80\x9E"};
    std::string quoted = "\"";
    for (std::size_t i = 0; i < name.size();) {
        bool escaped = false;
        for (const std::string_view special : powershell_specials) {
            if (std::string_view(name).substr(i, special.size()) == special) {
                quoted += '`';
                quoted += special;
                i += special.size();
                escaped = true;
                break;
            }
        }
        if (!escaped) {
            quoted += name[i++];
        }
    }
    return quoted + "\"";
}
