#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct NamesCase {
    std::string name;
    std::vector<const char*> arguments;  // after the invoked name
    std::string input_name;
    std::string output_name;
};

std::string names_case_name(const testing::TestParamInfo<NamesCase>& info) { return info.param.name; }
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTable : public testing::TestWithParam<NamesCase> {};

TEST_P(CommandLineTable, SettlesBothNames)
{
    const NamesCase& c = GetParam();
    std::vector<const char*> argv{"lzhstrip"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(nullptr);
    const auto names = parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->input_name, c.input_name);
    EXPECT_EQ(names->output_name, c.output_name);
}

const std::string kLongName(200, 'n');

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

TEST(CommandLine, QuotesAnArgumentThatAShellWouldSplit)
{
    EXPECT_EQ(as_argument("game.exe"), "game.exe");
    EXPECT_EQ(as_argument("C:\\Tools\\lzhstrip.exe"), "C:\\Tools\\lzhstrip.exe");
    EXPECT_EQ(as_argument("my game.exe"), "\"my game.exe\"");
    EXPECT_EQ(as_argument("a&b"), "\"a&b\"");
    EXPECT_EQ(as_argument(""), "\"\"");
}

TEST(CommandLine, NoArgumentGivesNoNames)
{
    const char* argv[] = {"lzhstrip", nullptr};
    EXPECT_FALSE(parse_command_line(1, argv).has_value());
    EXPECT_FALSE(parse_command_line(0, argv + 1).has_value());
}

}  // namespace
