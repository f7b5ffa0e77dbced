// SPDX-License-Identifier: MIT
// Members' names read as their writers meant them: headers built at each level with the system's
// byte their writer gives, read back by the header reader, their names decoded.
#include "lzh_fixture.hpp"
#include "member_name.hpp"
#include "member_paths.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace lzh_fixture;

namespace {

struct NameCase {
    std::string what;
    std::string bytes;  // the name as the header stores it
    int level;
    unsigned char os;  // 0: the builder's own
    std::string shown;  // UTF-8
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

class MemberNames : public testing::TestWithParam<NameCase> {};

TEST_P(MemberNames, ReadByTheirSystem)
{
    const NameCase& c = GetParam();
    const Bytes header = member_header(c.bytes, c.level, 0, 0, Quirk::NONE, "-lh0-", c.os);
    const HeaderReading reading = read_member_header(header);
    ASSERT_EQ(reading.verdict, HeaderVerdict::READ) << c.what;
    EXPECT_EQ(reading.header.os, c.level == 0 ? 0 : c.os) << c.what;
    EXPECT_EQ(shown_member_name(reading.header), c.shown) << c.what;
}

const NameCase NAME_CASES[] = {
    {"half-width katakana under MS-DOS: Shift_JIS, though code page 437 reads its bytes too", "\xB9\xDE\xB0\xD1.LZH", 1, 'M',
     "\xEF\xBD\xB9\xEF\xBE\x9E\xEF\xBD\xB0\xEF\xBE\x91.LZH"},  // ｹﾞｰﾑ.LZH
    {"kanji at level 0, which names no system: MS-DOS's", "\x8A\xBF\x8E\x9A.TXT", 0, 'M',
     "\xE6\xBC\xA2\xE5\xAD\x97.TXT"},  // 漢字.TXT
    {"kanji whose second byte is 0x5C, beside a real backslash, at level 1",
     "\x83\x5C\x83\x74\x83\x67\\\x95\x5C.TXT", 1, 'M',
     "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88/\xE8\xA1\xA8.TXT"},  // ソフト/表.TXT
    {"kanji under Human68K", "\x83\x51\x81\x5B\x83\x80.X", 2, 'H',
     "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.X"},  // ゲーム.X
    {"kanji under FM Towns, level 3", "\x93\xFA\x96\x7B", 3, 'T', "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本
    {"code page 437 accents", "caf\x82 \x9A" "ber.txt", 1, 'M', "caf\xC3\xA9 \xC3\x9C" "ber.txt"},  // café Über
    {"code page 437 box drawing beside a byte Shift_JIS has not", "\xC9\xCD\xBB\xFE", 0, 'M',
     "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x96\xA0"},  // ╔═╗■
    {"Amiga, ISO-8859-1", "caf\xE9.info", 2, 'A', "caf\xC3\xA9.info"},
    {"Amiga, a C1 control is no letter", "a\x85" "b", 1, 'A', "a\xEF\xBF\xBD" "b"},
    {"Windows, Shift_JIS", "\x83\x51\x81\x5B\x83\x80", 2, 'W', "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},
    {"XOSK, Shift_JIS", "\x8A\xBF", 1, 'X', "\xE6\xBC\xA2"},
    {"Windows, code page 1252", "\x80 caf\xE9", 2, 'W', "\xE2\x82\xAC caf\xC3\xA9"},
    {"UTF-8 stays UTF-8 whatever the system", "caf\xC3\xA9", 1, 'M', "caf\xC3\xA9"},
    {"UTF-8 under Unix", "\xC3\xA9t\xC3\xA9", 2, 'U', "\xC3\xA9t\xC3\xA9"},
    {"an overlong '/' is not UTF-8: ISO-8859-1 under Unix", "a\xC0\xAF" "b", 2, 'U', "a\xC3\x80\xC2\xAF" "b"},
    {"a surrogate's bytes are not UTF-8", "\xED\xA0\x80", 2, 'U', "\xC3\xAD\xC2\xA0\xEF\xBF\xBD"},
    {"a bidirectional override is no letter", "\xE2\x80\xAEtxt.exe", 2, 'U', "\xEF\xBF\xBDtxt.exe"},
    {"bytes Shift_JIS has not, under Human68K", "\x80\xFF\x81.X", 2, 'H', "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.X"},
    {"a control character", "a\x01" "b", 1, 'M', "a\xEF\xBF\xBD" "b"},
};

INSTANTIATE_TEST_SUITE_P(Names, MemberNames, testing::ValuesIn(NAME_CASES),
                         [](const testing::TestParamInfo<NameCase>& info) { return "Case" + std::to_string(info.index); });

// The page saves under the decoded name: the kanji whose second byte is 0x5C stays whole, and
// the backslash beside it parts the folder.
TEST(MemberNamePath, ShiftJisBackslashIsNoFolder)
{
    const HeaderReading reading = read_member_header(member_header("\x83\x5C\\\x95\x5C.TXT", 1, 0, 0));
    ASSERT_EQ(reading.verdict, HeaderVerdict::READ);
    EXPECT_EQ(zip_path(shown_member_name(reading.header), false), "\xE3\x82\xBD/\xE8\xA1\xA8.TXT");  // ソ/表.TXT
}

}  // namespace
