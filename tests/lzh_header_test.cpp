// SPDX-License-Identifier: MIT
// The header reader against headers of every level from the archive builder, and against broken
// ones.
#include "lzh_fixture.hpp"
#include "lzh_header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lzh_fixture;

namespace {

struct LevelCase {
    std::string name;
    Member member;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class EveryLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(EveryLevel, ReadsWhatTheHeaderHolds)
{
    const Member& m = GetParam().member;
    const Bytes header = member_header(m.name, m.level, m.data.size(), crc16(m.data), m.quirk);
    const Bytes whole = concat({header, m.data});
    const HeaderReading reading = read_member_header(whole);
    ASSERT_EQ(reading.verdict, HeaderVerdict::READ);
    EXPECT_EQ(reading.header.level, m.level);
    EXPECT_EQ(reading.header.method, "-lh0-");
    EXPECT_EQ(reading.header.name, m.name);
    EXPECT_EQ(reading.header.packed_size, m.data.size());
    EXPECT_EQ(reading.header.original_size, m.data.size());
    EXPECT_EQ(reading.header.length, header.size());
    EXPECT_EQ(reading.header.unix_time, m.level >= 2);
    // 1996-06-15 12:00:00, as the builder stamps every member.
    EXPECT_EQ(reading.header.time, m.level >= 2 ? 834840000u : 0x20CF6000u);
    // Only its own bytes need be there.
    EXPECT_EQ(read_member_header(header).verdict, HeaderVerdict::READ);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, EveryLevel,
    testing::Values(LevelCase{"Level0", {"LEVEL0.TXT", pattern(300, 1), 0}},
                    LevelCase{"Level1", {"LEVEL1.TXT", pattern(300, 2), 1}},
                    LevelCase{"Level2", {"level2.txt", pattern(300, 3), 2}},
                    LevelCase{"Level3", {"level3.txt", pattern(300, 4), 3}},
                    LevelCase{"Level2WithoutHeaderCrc", {"atari.txt", pattern(300, 5), 2, Quirk::NO_HEADER_CRC}},
                    LevelCase{"Level2ExtendedPastItsSize", {"os9.txt", pattern(300, 6), 2, Quirk::EXTENDED_PAST_SIZE}},
                    LevelCase{"Level2Padded", {std::string(222, 'p'), pattern(30, 7), 2}},
                    LevelCase{"Level0InDirectory", {"DIR/SUB/FILE.TXT", pattern(30, 8), 0}}),
    [](const testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

TEST(ArchiveWalk, ListsTheMembersOfMixedLevelsToTheEnd)
{
    const std::vector<Member> members = {{"A.TXT", pattern(100, 1), 0},
                                         {"B.TXT", pattern(2000, 2), 1},
                                         {"c.txt", pattern(0, 3), 2},
                                         {"d.txt", pattern(70, 4), 3},
                                         {"e.txt", pattern(5, 5), 2, Quirk::EXTENDED_PAST_SIZE}};
    const Bytes whole = archive(members);
    for (const bool with_end_byte : {true, false}) {
        SCOPED_TRACE(with_end_byte ? "ended by a zero byte" : "ended by the end of the file");
        const Bytes bytes = with_end_byte ? whole : Bytes(whole.begin(), whole.end() - 1);
        const ArchiveWalk walk = walk_members(bytes);
        EXPECT_TRUE(walk.whole);
        EXPECT_EQ(walk.stopped_at, bytes.size() - (with_end_byte ? 1 : 0));
        ASSERT_EQ(walk.members.size(), members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(walk.members[i].name, members[i].name);
            EXPECT_EQ(walk.members[i].level, members[i].level);
            EXPECT_EQ(walk.members[i].original_size, members[i].data.size());
        }
    }
}

// Level 1 counts its extended headers in the packed size; the data's size is what is left.
TEST(ArchiveWalk, LevelOneExtendedHeadersAreNoData)
{
    Bytes header = member_header("L1.TXT", 1, 40, 0);
    // The first size at the base header's end now leads to one extended header, the name's.
    const Bytes extended = concat({Bytes{0x01}, bytes_of("long-name.txt"), Bytes{0, 0}});
    header[header.size() - 2] = static_cast<unsigned char>(extended.size());
    header[7] = static_cast<unsigned char>(40 + extended.size());
    header[1] = sum8(header, 2, header.size() - 2);
    const Bytes bytes = concat({header, extended, pattern(40, 9), Bytes{0}});
    const ArchiveWalk walk = walk_members(bytes);
    ASSERT_TRUE(walk.whole);
    ASSERT_EQ(walk.members.size(), 1u);
    EXPECT_EQ(walk.members[0].name, "long-name.txt");
    EXPECT_EQ(walk.members[0].packed_size, 40u);
    EXPECT_EQ(walk.members[0].length, header.size() + extended.size());
}

// PMarc puts its extractor in front of the members as a "-pms-" header, which readers pass over.
TEST(ArchiveWalk, PassesOverPmarcsExtractor)
{
    const Bytes extractor = pmarc_extractor(2131);
    const Bytes bytes = concat({extractor, archive({{"GPL-2.", pattern(300, 1), 1}})});
    const ArchiveWalk walk = walk_members(bytes);
    ASSERT_TRUE(walk.whole);
    ASSERT_EQ(walk.members.size(), 1u);
    EXPECT_EQ(walk.members[0].name, "GPL-2.");
    EXPECT_EQ(walk.stopped_at, bytes.size() - 1);
    // What it passed over is told, so that every byte up to where it stopped is accounted for.
    ASSERT_EQ(walk.passed_over.size(), 1u);
    EXPECT_TRUE(walk.passed_over[0].extractor);
    EXPECT_EQ(walk.passed_over[0].length + walk.passed_over[0].packed_size, extractor.size());
    EXPECT_EQ(walk.passed_over[0].length + walk.passed_over[0].packed_size + walk.members[0].length +
                  walk.members[0].packed_size,
              walk.stopped_at);
    const HeaderReading reading = read_member_header(extractor);
    EXPECT_EQ(reading.verdict, HeaderVerdict::READ);
    EXPECT_TRUE(reading.header.extractor);
    EXPECT_EQ(reading.header.packed_size, 2131u);
}

struct BrokenCase {
    std::string name;
    Bytes bytes;
    HeaderVerdict verdict;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// Changes the byte at `at` of a member's header by xor with `change`.
Bytes changed(const Member& m, std::size_t at, unsigned char change)
{
    Bytes bytes = member(m);
    bytes.at(at) ^= change;
    return bytes;
}

std::vector<BrokenCase> broken_cases()
{
    const Member zero{"A.TXT", pattern(50, 1), 0};
    const Member two{"a.txt", pattern(50, 2), 2};
    const Member three{"a.txt", pattern(50, 3), 3};
    const Bytes two_bytes = member(two);
    const Bytes zero_bytes = member(zero);
    Bytes zero_name_past_header = member(zero);
    zero_name_past_header[21] = 200;  // the name would run past the header
    zero_name_past_header[1] = sum8(zero_name_past_header, 2, zero_name_past_header[0]);
    Bytes chain_past_header = member({"a.txt", pattern(50, 4), 2, Quirk::NO_HEADER_CRC});
    chain_past_header[24] = 0xF0;  // the first extended header runs far past the header
    Bytes chain_not_ending = member({"a.txt", pattern(50, 4), 2, Quirk::NO_HEADER_CRC});
    chain_not_ending[chain_not_ending[0] - 2] = 9;  // the last size leads on past the header
    return {
        {"Empty", {}, HeaderVerdict::TRUNCATED},
        {"EndOfArchive", Bytes{0}, HeaderVerdict::END_OF_ARCHIVE},
        {"CutBeforeTheLevel", Bytes(two_bytes.begin(), two_bytes.begin() + 20), HeaderVerdict::TRUNCATED},
        {"CutInsideLevel0", Bytes(zero_bytes.begin(), zero_bytes.begin() + 25), HeaderVerdict::TRUNCATED},
        {"CutInsideLevel2", Bytes(two_bytes.begin(), two_bytes.begin() + 30), HeaderVerdict::TRUNCATED},
        {"MethodWithoutItsDashes", changed(two, 6, '-' ^ 'x'), HeaderVerdict::NO_METHOD},
        {"MethodWithControlCharacter", changed(zero, 4, 'h' ^ 0x01), HeaderVerdict::NO_METHOD},
        {"LevelFour", changed(two, 20, 0x02 ^ 0x04), HeaderVerdict::UNKNOWN_LEVEL},
        {"Level0ChecksumWrong", changed(zero, 1, 0x01), HeaderVerdict::BAD_CHECKSUM},
        // "-pms-" is the extractor whatever the level byte says: a level-2 header with that
        // method is read by the size and checksum bytes, which its 16-bit size does not fit.
        {"Level2WithPmarcsMethod", member({"a.txt", pattern(50, 5), 2, Quirk::NONE, "-pms-"}),
         HeaderVerdict::BAD_CHECKSUM},
        {"PmarcExtractorChecksumWrong", [] { Bytes b = pmarc_extractor(10); b[1] ^= 0x01; return b; }(),
         HeaderVerdict::BAD_CHECKSUM},
        {"Level2CrcWrong", changed(two, 27, 0x01), HeaderVerdict::BAD_CRC},
        {"Level2NameChangedUnderItsCrc", changed(two, 32, 0x20), HeaderVerdict::BAD_CRC},
        {"Level3CrcWrong", changed(three, 33, 0x01), HeaderVerdict::BAD_CRC},
        {"Level3WordSizeWrong", changed(three, 0, 0x04 ^ 0x02), HeaderVerdict::BROKEN_CHAIN},
        {"Level0NamePastTheHeader", zero_name_past_header, HeaderVerdict::BROKEN_CHAIN},
        {"Level2ChainPastTheHeader", chain_past_header, HeaderVerdict::BROKEN_CHAIN},
        {"Level2ChainNotEnding", chain_not_ending, HeaderVerdict::BROKEN_CHAIN},
    };
}

class BrokenHeaders : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenHeaders, GetAClearAnswer)
{
    const BrokenCase& c = GetParam();
    EXPECT_EQ(read_member_header(c.bytes).verdict, c.verdict);
    const ArchiveWalk walk = walk_members(c.bytes);
    EXPECT_EQ(walk.whole, c.verdict == HeaderVerdict::END_OF_ARCHIVE);
    EXPECT_TRUE(walk.members.empty());
}

INSTANTIATE_TEST_SUITE_P(Headers, BrokenHeaders, testing::ValuesIn(broken_cases()),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

// A packed size that points past the end, up to the largest the field holds, stops the walk.
TEST(ArchiveWalk, DataPastTheEndStopsIt)
{
    for (const std::uint64_t size : {std::uint64_t{51}, std::uint64_t{0xFFFFFFFF}}) {
        Bytes bytes = member({"A.TXT", pattern(50, 1), 0});
        for (int i = 0; i < 4; ++i) {
            bytes[7 + i] = static_cast<unsigned char>(size >> (8 * i));
        }
        bytes[1] = sum8(bytes, 2, bytes[0]);
        const ArchiveWalk walk = walk_members(bytes);
        EXPECT_FALSE(walk.whole) << size;
        EXPECT_EQ(walk.problem, HeaderVerdict::TRUNCATED) << size;
        EXPECT_TRUE(walk.members.empty()) << size;
    }
}

TEST(ShownName, ReplacesControlCharactersAndBytesThatAreNoUtf8)
{
    EXPECT_EQ(shown_name("game.txt"), "game.txt");
    EXPECT_EQ(shown_name("ゲーム.txt"), "ゲーム.txt");
    EXPECT_EQ(shown_name("a\x1b[2Jb"), "a\xEF\xBF\xBD[2Jb");
    EXPECT_EQ(shown_name("\x83Q\x81[\x83\x80"), "\xEF\xBF\xBDQ\xEF\xBF\xBD[\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(shown_name("cut\xE3\x82"), "cut\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Only what is well-formed and a letter to show passes; each row: the name, as shown.
TEST(ShownName, IsStrict)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"a\xC0\xAF" "b", "a" + fffd + fffd + "b"},                  // overlong "/"
        {"\xE0\x80\xAF", fffd + fffd + fffd},                        // overlong "/" in three bytes
        {"\xF0\x82\x82\xAC", fffd + fffd + fffd + fffd},            // overlong euro sign
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},            // past U+10FFFF
        {"\xED\xA0\x80x", fffd + "x"},                               // a surrogate
        {"\xC2\x85" "line", fffd + "line"},                           // C1 control: next line
        {"\xC2\x9B" "2J", fffd + "2J"},                               // C1 control: CSI
        {"abc\xE2\x80\xAEtxt.exe", "abc" + fffd + "txt.exe"},        // right-to-left override
        {"\xE2\x81\xA6x\xE2\x81\xA9", fffd + "x" + fffd},         // isolates
        {"\xE2\x80\x8F", fffd},                                      // right-to-left mark
        {"\x7F", fffd},
        {"\xC2\xA0\xC3\xA9\xF0\x9F\x98\x80", "\xC2\xA0\xC3\xA9\xF0\x9F\x98\x80"},  // letters pass
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(shown_name(name), shown) << testing::PrintToString(name);
    }
}

}  // namespace
