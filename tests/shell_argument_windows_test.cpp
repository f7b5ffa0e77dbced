// SPDX-License-Identifier: MIT
// The Windows build's quoting, which has no system call in it, built and run here on its own:
// the names a shell reads something into, and how the suggestion writes them for cmd and
// PowerShell. The Windows build's end-to-end run under Wine shows them in the tool's message.
#include "platform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(WindowsShellArgument, QuotesForCmdAndPowerShell)
{
    const std::pair<std::string, std::string> cases[] = {
        {"game.exe", "game.exe"},
        {"C:\\Tools\\lzhstrip.exe", "C:\\Tools\\lzhstrip.exe"},
        {"", "\"\""},
        {"my game.exe", "\"my game.exe\""},
        {"a$b.exe", "\"a`$b.exe\""},
        {"a`touch X`.exe", "\"a``touch X``.exe\""},
        {"$(calc).exe", "\"`$(calc).exe\""},
        {"it's.exe", "\"it's.exe\""},
        {"bang!.exe", "\"bang!.exe\""},
        {"100%.exe", "\"100%.exe\""},
        {"a&calc|b^c<d>e.exe", "\"a&calc|b^c<d>e.exe\""},
        {"a,b;c=d.exe", "\"a,b;c=d.exe\""},
        {"@splat.exe", "\"@splat.exe\""},
        {"-x.exe", "-x.exe"},
        {"ゲーム.exe", "\"ゲーム.exe\""},
        // PowerShell ends a double-quoted text at a typographic double quote too.
        {"\xE2\x80\x9Cq\xE2\x80\x9D.exe", "\"`\xE2\x80\x9Cq`\xE2\x80\x9D.exe\""},
        {"\xE2\x80\x9E" "low.exe", "\"`\xE2\x80\x9E" "low.exe\""},
        // Its typographic single quotes are nothing inside double quotes.
        {"\xE2\x80\x98s\xE2\x80\x99.exe", "\"\xE2\x80\x98s\xE2\x80\x99.exe\""},
    };
    for (const auto& [name, quoted] : cases) {
        EXPECT_EQ(shell_argument(name), quoted) << name;
    }
}

}  // namespace
