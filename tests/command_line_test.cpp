// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// One argument vector and the two file names it must settle to. The arguments leave out argument
// 0, which the test puts in front itself.
struct NamesCase {
    std::string name;
    std::vector<const char*> arguments;  // after the invoked name
    std::string input_name;
    std::string output_name;
};

// The case name becomes part of the test's name, which GoogleTest restricts to letters, digits and
// underscores, unique within the suite.
std::string names_case_name(const testing::TestParamInfo<NamesCase>& info) { return info.param.name; }
// GoogleTest finds this by the argument's type and prints the case name on a failure instead of
// the object's raw bytes.
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTable : public testing::TestWithParam<NamesCase> {};

TEST_P(CommandLineTable, SettlesBothNames)
{
    const NamesCase& c = GetParam();
    // Laid out as main receives it: with "foo" and "bar" the vector holds four pointers, the last
    // one null, and the count passed is 3.
    std::vector<const char*> argv{"lzhstrip"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(nullptr);
    const auto names = parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
    // Must stop the test here, since the lines below read through the optional.
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->input_name, c.input_name);
    EXPECT_EQ(names->output_name, c.output_name);
}

// The case stores only the pointer from c_str(), so the string needs static storage to be alive
// when the test reads it.
const std::string kLongName(200, 'n');

// A dot anywhere in a name, even in its directory, keeps it as given: "../stub/foo" gains nothing,
// while "stub/foo" becomes "stub/foo.sfx". A single name serves for both files.
INSTANTIATE_TEST_SUITE_P(
    ArgumentVectors, CommandLineTable,
    testing::Values(
        NamesCase{"OneName", {"foo"}, "foo.sfx", "foo.lzh"},
        NamesCase{"TwoNames", {"foo", "bar"}, "foo.sfx", "bar.lzh"},
        NamesCase{"MiddleNamesIgnored", {"foo", "bar", "baz"}, "foo.sfx", "baz.lzh"},
        NamesCase{"OutputWithDotKept", {"foo", "out.arc"}, "foo.sfx", "out.arc"},
        NamesCase{"ExtensionsNeverReplaced", {"game.exe", "game.sfx"}, "game.exe", "game.sfx"},
        NamesCase{"OneNameWithDotNamesBoth", {"foo.exe"}, "foo.exe", "foo.exe"},
        NamesCase{"DotInDirectoryCounts", {"../stub/foo", "d.1/bar"}, "../stub/foo", "d.1/bar"},
        NamesCase{"DirectoryWithoutDot", {"stub/foo", "out/bar"}, "stub/foo.sfx", "out/bar.lzh"},
        NamesCase{"TrailingDotIsAnExtension", {"foo.", "bar."}, "foo.", "bar."},
        NamesCase{"LongNamesHeldWhole", {kLongName.c_str()}, kLongName + ".sfx", kLongName + ".lzh"}),
    names_case_name);

// The refusal of one name that is both files suggests an output that is another file.
TEST(CommandLine, SuggestsAnOutputThatIsNotTheInput)
{
    // The last component's extension goes, and .lzh is written out only where a dot remains that
    // would stop the parser adding it: "d.1/game.exe" leaves "d.1/game", so it gets .lzh.
    // "game.lzh" cut to "game" would lead back to the input, hence "-plain". A leading dot starts
    // no extension.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"game.exe", "game"},
        {"ゲーム.exe", "ゲーム"},
        {"dir/game.exe", "dir/game"},
        {"d.1/game.exe", "d.1/game.lzh"},
        {"d.1/game", "d.1/game.lzh"},
        {"d.1\\game", "d.1\\game.lzh"},
        {"game.tar.exe", "game.tar.lzh"},
        {"game.lzh", "game-plain"},
        {".hidden", ".hidden.lzh"},
        {"dir/.hidden", "dir/.hidden.lzh"},
        {"game.", "game"},
    };
    for (const auto& [input, suggested] : cases) {
        EXPECT_EQ(suggested_output_name(input), suggested) << input;
    }
}

// The file the suggestion writes, which the browser page names its downloads by.
TEST(CommandLine, ConvertedNameIsWhatTheSuggestionWrites)
{
    // "game" and "game-plain" have no dot, so they end as "game.lzh" and "game-plain.lzh". The
    // clash with the input is judged by case: "GAME.LZH" gives "GAME.lzh" without "-plain".
    const std::pair<std::string, std::string> cases[] = {
        {"game.exe", "game.lzh"},     {"game.sfx", "game.lzh"},         {"game.lzh", "game-plain.lzh"},
        {"game", "game.lzh"},         {"d.1/game", "d.1/game.lzh"},     {".hidden", ".hidden.lzh"},
        {"game.", "game.lzh"},        {"game.tar.exe", "game.tar.lzh"}, {"GAME.LZH", "GAME.lzh"},
    };
    for (const auto& [input, converted] : cases) {
        EXPECT_EQ(converted_name(input), converted) << input;
    }
}

// The names a shell reads something into, and how the suggestion writes them for a POSIX shell
// (the build these tests run in).
const std::pair<std::string, std::string> kShellNames[] = {
    {"game.exe", "game.exe"},
    {"/usr/local/bin/lzhstrip", "/usr/local/bin/lzhstrip"},
    {"", "''"},
    {"a$b.exe", "'a$b.exe'"},
    {"a`touch X`.exe", "'a`touch X`.exe'"},
    {"$(touch X).exe", "'$(touch X).exe'"},
    {"q\"uote.exe", "'q\"uote.exe'"},
    {"it's.exe", "'it'\\''s.exe'"},
    {"back\\slash.exe", "'back\\slash.exe'"},
    {"bang!.exe", "'bang!.exe'"},
    {"100%.exe", "100%.exe"},
    {"my game.exe", "'my game.exe'"},
    {"tab\there.exe", "'tab\there.exe'"},
    {"-x.exe", "-x.exe"},
    {"ゲーム.exe", "'ゲーム.exe'"},
    {"~user.exe", "'~user.exe'"},
    {"a=b", "'a=b'"},
    {"#hash.exe", "'#hash.exe'"},
    {"*.exe", "'*.exe'"},
    {"a;touch X&b|c>d<e.exe", "'a;touch X&b|c>d<e.exe'"},
    {"x'$(touch X)'y", "'x'\\''$(touch X)'\\''y'"},
};

// Pins the exact spelling; the next test runs the same table through real shells.
TEST(CommandLine, QuotesANameForTheSystemsShell)
{
    for (const auto& [name, quoted] : kShellNames) {
        EXPECT_EQ(as_argument(name), quoted) << name;
    }
}

// Each quoted name pasted into sh and into bash: the shell hands over exactly the name, and runs
// nothing (no file X appears where the line ran).
TEST(CommandLine, AQuotedNameIsThatNameInAPosixShell)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char directory_template[] = "/tmp/lzhstrip-quoting-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    const std::filesystem::path directory = directory_template;
    for (const std::string shell : {"sh", "bash"}) {
        for (const auto& [name, quoted] : kShellNames) {
            {
                // The inner block closes the file, and so flushes it, before the shell reads it.
                std::ofstream line(directory / "line");
                // The name is printf's argument and not its format, so "100%.exe" comes out
                // unchanged, and no newline is added that would spoil the comparison.
                line << "printf '%s' " << as_argument(name) << "\n";
            }
            // popen runs its command through a shell of its own. Keeping the quoted name in a file
            // means only the shell under test interprets it, and the cd makes a stray "touch X"
            // land in the listed directory.
            std::FILE* run = popen(("cd " + directory.string() + " && " + shell + " line").c_str(), "r");
            ASSERT_NE(run, nullptr);
            std::string out;
            // An int keeps EOF apart from every byte value.
            for (int c; (c = std::fgetc(run)) != EOF;) {
                out += static_cast<char>(c);
            }
            EXPECT_EQ(pclose(run), 0) << shell << ": " << name;
            EXPECT_EQ(out, name) << shell;
            std::vector<std::string> files;
            for (const auto& entry : std::filesystem::directory_iterator(directory)) {
                files.push_back(entry.path().filename().string());
            }
            // The directory is shared by all rounds and "line" is overwritten in each, so one
            // entry is expected every time.
            EXPECT_EQ(files, std::vector<std::string>{"line"}) << shell << ": " << name;
        }
    }
    std::filesystem::remove_all(directory);
}

TEST(CommandLine, NoArgumentGivesNoNames)
{
    const char* argv[] = {"lzhstrip", nullptr};
    // Here only the invoked name is present; the next call has a count of 0 and a vector that
    // starts at the null.
    EXPECT_FALSE(parse_command_line(1, argv).has_value());
    EXPECT_FALSE(parse_command_line(0, argv + 1).has_value());
}

// Without an argument 0 the tool goes by its own name, in the usage and in the suggestion alike.
TEST(CommandLine, InvokedNameWithoutArgumentZero)
{
    const char* none[] = {nullptr};
    EXPECT_EQ(invoked_name(0, none), "lzhstrip");
    // The count is 2 although argument 0 is null: "game.exe" is still parsed, and only the invoked
    // name falls back.
    const char* missing_zero[] = {nullptr, "game.exe", nullptr};
    EXPECT_EQ(parse_command_line(2, missing_zero)->invoked_name, "lzhstrip");
    const char* given[] = {"/opt/bin/lzhstrip2", "game.exe", nullptr};
    EXPECT_EQ(parse_command_line(2, given)->invoked_name, "/opt/bin/lzhstrip2");
}

}  // namespace
