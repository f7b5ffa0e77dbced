// SPDX-License-Identifier: MIT
// Members' names read as their writers meant them: headers built at each level with the system's
// byte their writer gives, read back by the header reader, their names decoded.
#include "lzh_fixture.hpp"
#include "member_name.hpp"
#include "member_paths.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace lzh_fixture;

namespace {

// One row pairs a raw stored name with the UTF-8 that must come out of it. Level and system byte
// travel with it because the same bytes can decode differently under another system, and a '/' is
// kept or replaced according to the level.
struct NameCase {
    std::string what;
    std::string bytes;  // the name as the header stores it
    int level;
    unsigned char os;  // 0: the builder's own
    std::string shown;  // UTF-8
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Without it a failure would print the struct as a dump of its bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

class MemberNames : public testing::TestWithParam<NameCase> {};

TEST_P(MemberNames, ReadByTheirSystem)
{
    const NameCase& c = GetParam();
    const Bytes header = member_header(c.bytes, c.level, 0, 0, Quirk::NONE, "-lh0-", c.os);
    const HeaderReading reading = read_member_header(header);
    // The fatal form stops here when the header was not read, so the checks below never judge a
    // header without meaning.
    ASSERT_EQ(reading.verdict, HeaderVerdict::READ) << c.what;
    // A level 0 header has no place for a system byte, so the reader must report 0 there even
    // though the row passes 'M' to the builder.
    EXPECT_EQ(reading.header.os, c.level == 0 ? 0 : c.os) << c.what;
    EXPECT_EQ(shown_member_name(reading.header), c.shown) << c.what;
}

// Literals such as "\x9A" "ber.txt" are split because a hex escape swallows every hex digit after
// it, here 'b' and 'e'. The rows turn on single bytes. B9 DE B0 D1 all lie in Shift_JIS's
// half-width katakana range A1 to DF, so that name is Japanese. C9 CD BB do too, but the FE after
// them is not Shift_JIS, so the whole name falls to code page 437. In "caf\x82 " the lead byte 82
// is followed by a space, which cannot be a second byte. In "\x81.X" the unpaired 81 is replaced
// alone and the dot survives.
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
    {"a '/' in a level-2 name: no folder, as lhasa writes it", "same/inner.txt", 2, 'U', "same_inner.txt"},
    {"a '/' in a level-3 name", "/etc/passwd", 3, 'U', "_etc_passwd"},
};

// Test names allow no spaces or punctuation, so the index stands in for the description. A row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Names, MemberNames, testing::ValuesIn(NAME_CASES),
                         [](const testing::TestParamInfo<NameCase>& info) { return "Case" + std::to_string(info.index); });

// The page saves under the decoded name: the kanji whose second byte is 0x5C stays whole, and
// the backslash beside it parts the folder.
TEST(MemberNamePath, ShiftJisBackslashIsNoFolder)
{
    // The stored bytes hold 0x5C three times: as the second byte of 83 5C, alone, and as the
    // second byte of 95 5C. Only the middle one is a separator.
    const HeaderReading reading = read_member_header(member_header("\x83\x5C\\\x95\x5C.TXT", 1, 0, 0));
    ASSERT_EQ(reading.verdict, HeaderVerdict::READ);
    // Decoding has to come first: in UTF-8 no byte of a multi-byte character can be 0x5C, so a
    // search for separators can no longer cut a kanji in two.
    EXPECT_EQ(zip_path(shown_member_name(reading.header), false), "\xE3\x82\xBD/\xE8\xA1\xA8.TXT");  // ソ/表.TXT
}

// The Amiga's LhA stores an empty folder as an empty member whose name ends in "/".
TEST(MemberNamePath, AFolderIsADirectoryEntryOrAnEmptyMemberEndingInASlash)
{
    const auto folder = [](const std::string& name, std::uint64_t size, const std::string& method) {
        return names_folder(read_member_header(member_header(name, 1, size, 0, Quirk::NONE, method, 'A')).header);
    };
    EXPECT_TRUE(folder("MainDir/02_EmptyDir/", 0, "-lh0-"));
    // A closing backslash counts just as a closing slash does.
    EXPECT_TRUE(folder("MainDir\\02_EmptyDir\\", 0, "-lh0-"));
    // The directory method is enough by itself, with no separator at the end.
    EXPECT_TRUE(folder("MainDir", 0, "-lhd-"));
    // A single byte of data makes it a file, whatever its name ends in.
    EXPECT_FALSE(folder("MainDir/02_EmptyDir/", 1, "-lh0-"));
    EXPECT_FALSE(folder("MainDir/empty", 0, "-lh0-"));
}

// Members and paths run in parallel: paths[i] is what members[i] must be given, with the whole
// list settled at once because one member's path depends on the others.
struct SettlingCase {
    std::string what;
    std::vector<NamedMember> members;
    std::vector<MemberPath> paths;
};

void PrintTo(const SettlingCase& c, std::ostream* out) { *out << c.what; }

class ArchivePaths : public testing::TestWithParam<SettlingCase> {};

TEST_P(ArchivePaths, EachMembersOwn)
{
    const std::vector<MemberPath> paths = settle_member_paths(GetParam().members);
    // The sizes must agree before the loop, which indexes both vectors by the same i.
    ASSERT_EQ(paths.size(), GetParam().paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(paths[i].in_zip, GetParam().paths[i].in_zip) << i;
        EXPECT_EQ(paths[i].saved_as, GetParam().paths[i].saved_as) << i;
    }
}

// Defined ahead of the table that uses it, since these objects are initialised in the order they
// appear.
const std::string LONG_STEM(300, 'a');

// Each expected pair is the path in the zip, then the name of the single link, which drops the
// folders and must be unique across the whole list: a/x.txt and b/x.txt keep their zip paths, but
// the second link becomes "x (2).txt". A folder has no link, hence the empty string. For "a", "a",
// "a (2)" the second member skips to "a (3)" because the third already owns "a (2)". The long
// names show the limits: 251 + 4 is 255 bytes in the zip and 236 + 4 is 240 for the link, and the
// four bytes of " (2)" come out of the stem.
const SettlingCase SETTLING_CASES[] = {
    {"one name made of two", {{"q?.txt"}, {"q*.txt"}}, {{"q_.txt", "q_.txt"}, {"q_ (2).txt", "q_ (2).txt"}}},
    {"a trailing dot", {{"x"}, {"x."}}, {{"x", "x"}, {"x (2)", "x (2)"}}},
    {"nothing left", {{".."}, {""}}, {{"member", "member"}, {"member (2)", "member (2)"}}},
    {"a true duplicate", {{"dup.txt"}, {"dup.txt"}, {"dup.txt"}},
     {{"dup.txt", "dup.txt"}, {"dup (2).txt", "dup (2).txt"}, {"dup (3).txt", "dup (3).txt"}}},
    {"case folded", {{"Case.txt"}, {"CASE.TXT"}}, {{"Case.txt", "Case.txt"}, {"CASE (2).TXT", "CASE (2).TXT"}}},
    {"final sigma and sigma, a letter for a letter; sharp s is no ss",
     {{"\xCF\x82"}, {"\xCE\xA3"}, {"\xC3\x9F"}, {"ss"}},
     {{"\xCF\x82", "\xCF\x82"}, {"\xCE\xA3 (2)", "\xCE\xA3 (2)"}, {"\xC3\x9F", "\xC3\x9F"}, {"ss", "ss"}}},
    {"composed and decomposed, as macOS compares", {{"caf\xC3\xA9"}, {"cafe\xCC\x81"}, {"CAF\xC3\x89"}},
     {{"caf\xC3\xA9", "caf\xC3\xA9"}, {"cafe\xCC\x81 (2)", "cafe\xCC\x81 (2)"}, {"CAF\xC3\x89 (3)", "CAF\xC3\x89 (3)"}}},
    {"a Hangul syllable and its letters", {{"\xED\x95\x9C"}, {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"}},
     {{"\xED\x95\x9C", "\xED\x95\x9C"},
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB (2)", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB (2)"}}},
    {"a file and a folder of one name: the file gives way", {{"same"}, {"same/", true}, {"same/inner.txt"}},
     {{"same (2)", "same (2)"}, {"same/", ""}, {"same/inner.txt", "inner.txt"}}},
    {"a file and the folder its path makes", {{"a/b"}, {"A"}, {"a/B/c"}},
     {{"a/b (2)", "b (2)"}, {"A (2)", "A (2)"}, {"a/B/c", "c"}}},
    {"a folder spelt two ways is one", {{"Dir/a.txt"}, {"DIR/b.txt"}, {"dir/", true}},
     {{"Dir/a.txt", "a.txt"}, {"Dir/b.txt", "b.txt"}, {"Dir/", ""}}},
    {"links from two folders", {{"a/x.txt"}, {"b/x.txt"}}, {{"a/x.txt", "x.txt"}, {"b/x.txt", "x (2).txt"}}},
    {"a name of its own keeps it, whatever came before", {{"a"}, {"a"}, {"a (2)"}},
     {{"a", "a"}, {"a (3)", "a (3)"}, {"a (2)", "a (2)"}}},
    {"long names cut to one, marked within the limit", {{LONG_STEM + "1.txt"}, {LONG_STEM + "2.txt"}},
     {{std::string(251, 'a') + ".txt", std::string(236, 'a') + ".txt"},
      {std::string(247, 'a') + " (2).txt", std::string(232, 'a') + " (2).txt"}}},
    {"device names", {{"CON .txt"}, {"con.txt"}}, {{"_CON .txt", "_CON .txt"}, {"_con.txt", "_con.txt"}}},
};

// The list says a link's name where it is marked, and only there: not for a name that is only
// made safe or shortened, nor for one whose own name holds what looks like a mark.
TEST(ArchivePathsMarks, AreSaidWhereGiven)
{
    // The second "a" is marked as a duplicate. "d/a" is unique in the zip, yet its link would be
    // another "a", so it is marked too.
    const std::vector<MemberPath> paths =
        settle_member_paths({{"a"}, {"a"}, {"a (2)"}, {"q?.txt"}, {LONG_STEM}, {"d/", true}, {"d/a"}});
    std::vector<bool> marked;
    for (const MemberPath& path : paths) {
        marked.push_back(path.marked);
    }
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(marked, (std::vector<bool>{false, true, false, false, false, false, true}));
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchivePaths, testing::ValuesIn(SETTLING_CASES),
                         [](const testing::TestParamInfo<SettlingCase>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
