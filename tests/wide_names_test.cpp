// SPDX-License-Identifier: MIT
// Windows names pass from UTF-16 into the run's UTF-8 and back: the way back must give the very
// name that was typed, or the tool opens some other file.
#include "wide_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    std::string name;
    std::u16string utf16;
    std::string utf8;
};

std::string name_case_name(const testing::TestParamInfo<NameCase>& info) { return info.param.name; }
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameConversion : public testing::TestWithParam<NameCase> {};

TEST_P(NameConversion, GoesToUtf8AndBackUnchanged)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
    // As Windows' wide functions take it: unit for unit, a surrogate pair as two.
    EXPECT_EQ(wide_name(c.utf8), std::wstring(c.utf16.begin(), c.utf16.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameConversion,
    testing::Values(NameCase{"Ascii", u"game.sfx", "game.sfx"},
                    NameCase{"TwoBytes", u"caf\u00e9", "caf\xc3\xa9"},
                    NameCase{"ThreeBytes", u"\u30b2\u30fc\u30e0", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0"},
                    NameCase{"SurrogatePair", u"\U0001F3AE.sfx", "\xf0\x9f\x8e\xae.sfx"},
                    // NTFS allows them; each keeps a form of its own, so no two names meet.
                    NameCase{"UnpairedHighSurrogate", std::u16string{u'a', 0xD83C, u'b'}, "a\xed\xa0\xbc" "b"},
                    NameCase{"UnpairedLowSurrogate", std::u16string{0xDFAE}, "\xed\xbe\xae"},
                    NameCase{"SurrogatesInReverse", std::u16string{0xDFAE, 0xD83C}, "\xed\xbe\xae\xed\xa0\xbc"},
                    NameCase{"HighSurrogateLast", std::u16string{u'x', 0xD83C}, "x\xed\xa0\xbc"}),
    name_case_name);

// Bytes that no UTF-16 name gives are never read past the string's end and never dropped.
TEST(NameConversion, MalformedBytesEachBecomeAReplacementCharacter)
{
    EXPECT_EQ(utf16_from_utf8("a\x80z"), u"a\uFFFDz");
    EXPECT_EQ(utf16_from_utf8("\xc0\xaf"), u"\uFFFD\uFFFD");       // overlong "/"
    EXPECT_EQ(utf16_from_utf8("x\xe3\x82"), u"x\uFFFD\uFFFD");     // cut short at the end
    EXPECT_EQ(utf16_from_utf8("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF
}

}  // namespace
