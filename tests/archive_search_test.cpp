// SPDX-License-Identifier: MIT
#include "archive_search.hpp"
#include "lzh_fixture.hpp"
#include "reference_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

using namespace lzh_fixture;

namespace {

using Block = std::array<unsigned char, BLOCK_SIZE>;

// Lays the first BLOCK_SIZE bytes of a file into a zero-filled block, as the run reads it.
std::size_t fill_block(Block& block, const Bytes& file)
{
    block.fill(0);
    const std::size_t n = std::min(file.size(), BLOCK_SIZE);
    std::copy_n(file.begin(), n, block.begin());
    return n;
}

const Bytes kArchive = archive({{"README.TXT", bytes_of("Hello from inside an archive.\r\n"), 0},
                                {"DATA.BIN", pattern(3000, 1), 1}});

// A stub byte sequence whose "-" looks like a candidate of the given size but fails its checksum
// against whatever follows: its checksum is the true sum plus one.
Bytes failing_candidate(const Bytes& before, std::size_t size, const Bytes& after)
{
    Bytes candidate = concat({before, Bytes{static_cast<unsigned char>(size), 0}, bytes_of("-"), after});
    const std::size_t dash = before.size() + 2;
    const std::size_t summed = std::min(size, candidate.size() - dash);
    candidate[dash - 1] = static_cast<unsigned char>(sum8(candidate, dash, summed) + 1);
    return candidate;
}

// A candidate whose "-" lies 100 bytes before the window's end, the bytes from it to the end
// summing to its checksum: with a size of 100 its range ends exactly at the window's end, with
// 101 one byte past it. More of the file follows, so that the block is full.
Bytes candidate_near_window_end(unsigned char size)
{
    Bytes file = concat({stub(BLOCK_SIZE - 102), Bytes{size, 0}, bytes_of("-"), stub(99), stub(500)});
    file[BLOCK_SIZE - 101] = sum8(file, BLOCK_SIZE - 100, 100);
    return file;
}

struct SearchCase {
    std::string name;
    Bytes file;
    SearchOutcome outcome;
    std::size_t offset;
};

std::string search_case_name(const testing::TestParamInfo<SearchCase>& info) { return info.param.name; }
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

std::vector<SearchCase> search_cases()
{
    // A block ending in (1, "-", "-"): the "-" at n-1 with size 1 sums to "-" itself, while the
    // "-" at n-2 (size "x", checksum 1) fails.
    const Bytes header_at_last_place = concat({stub(100), bytes_of("x"), Bytes{1}, bytes_of("--")});
    const Bytes long_name(120, 'L');
    const Bytes short_tail = concat({stub(700), Bytes{10, static_cast<unsigned char>('-' + 'a' + 'b')},
                                     bytes_of("-ab")});
    const Bytes level_zero_second = member({"SECOND.TXT", stub(100), 0});
    // A level-2 header whose CRC no longer fits its bytes: no header, and the next one is found.
    Bytes broken_level_two = member({"FIRST.TXT", stub(300), 2});
    broken_level_two[28] ^= 0x01;
    const Bytes level_two = archive({{"TWO.TXT", stub(300), 2}, {"ZERO.TXT", stub(50), 0}});
    // A level-2 header whose method is PMarc's extractor's: the reader sends it to the extractor,
    // so it starts no level-2 header, and the member behind it is the first.
    const Bytes pms_level_two = member({"PMS.TXT", stub(60), 2, Quirk::NONE, "-pms-"});
    return {
        {"HeaderAtStart", kArchive, SearchOutcome::ARCHIVE_AT_START, 0},
        {"HeaderAt600", concat({stub(600), kArchive}), SearchOutcome::ARCHIVE_AT_OFFSET, 600},
        {"LevelOneHeaderFirst", concat({stub(40), archive({{"A.TXT", pattern(50, 2), 1}})}),
         SearchOutcome::ARCHIVE_AT_OFFSET, 40},
        {"HeaderSizeOf128OrMore",
         concat({stub(300), archive({{std::string(long_name.begin(), long_name.end()), pattern(10, 3), 0}})}),
         SearchOutcome::ARCHIVE_AT_OFFSET, 300},
        {"FailedChecksumThenHeader",
         concat({stub(50), failing_candidate(stub(20), 30, stub(40)), kArchive}),
         SearchOutcome::ARCHIVE_AT_OFFSET, 50 + 20 + 3 + 40},
        {"HeaderInsideFailedCandidatesRange", concat({failing_candidate(stub(500), 200, kArchive)}),
         SearchOutcome::ARCHIVE_AT_OFFSET, 503},
        {"ShortBlockJudgedWithZeros", short_tail, SearchOutcome::ARCHIVE_AT_OFFSET, 700},
        {"ShortBlockTooShortToMatch",
         concat({stub(700), Bytes{10, static_cast<unsigned char>('-' + 'a')}, bytes_of("-ab")}),
         SearchOutcome::NO_ARCHIVE, 0},
        {"HeaderAtShortBlocksLastPlace", header_at_last_place, SearchOutcome::ARCHIVE_AT_OFFSET, 101},
        {"HeaderAtFullBlocksLastPlace", concat({stub(BLOCK_SIZE - 4), bytes_of("x"), Bytes{1}, bytes_of("--")}),
         SearchOutcome::ARCHIVE_AT_OFFSET, BLOCK_SIZE - 3},
        {"NoDashAtAll", stub(BLOCK_SIZE + 5000), SearchOutcome::NO_ARCHIVE, 0},
        {"OnlyFailingDashes", concat({failing_candidate(stub(10), 7, stub(10)), failing_candidate(stub(9), 250, {})}),
         SearchOutcome::NO_ARCHIVE, 0},
        {"HeaderBehindTheFirstBlock", concat({stub(BLOCK_SIZE), kArchive}), SearchOutcome::NO_ARCHIVE, 0},
        {"DashOfHeaderAtFirstBlocksEnd", concat({stub(BLOCK_SIZE - 2), kArchive}), SearchOutcome::NO_ARCHIVE, 0},
        // In a full block, a range that runs past the buffer's end is passed over, although the
        // same bytes in a short block pass (ShortBlockJudgedWithZeros).
        {"RangePastTheBufferPassedOver", concat({stub(BLOCK_SIZE - 3), Bytes{10, '-'}, bytes_of("-")}),
         SearchOutcome::NO_ARCHIVE, 0},
        {"RangeEndsAtTheWindowsEnd", candidate_near_window_end(100), SearchOutcome::ARCHIVE_AT_OFFSET,
         BLOCK_SIZE - 102},
        {"RangeEndsOnePastTheWindow", candidate_near_window_end(101), SearchOutcome::NO_ARCHIVE, 0},
        {"SameRangeInShortBlockPasses", concat({stub(BLOCK_SIZE - 300), Bytes{10, '-'}, bytes_of("-")}),
         SearchOutcome::ARCHIVE_AT_OFFSET, BLOCK_SIZE - 300},
        // No room for size and checksum before a "-" at 0 or 1; the header right behind is found.
        {"DashesAtZeroAndOne", concat({bytes_of("--"), kArchive}), SearchOutcome::ARCHIVE_AT_OFFSET, 2},
        // Two zero bytes before a "-" would pass as an empty checksum range; that is no header.
        {"ZeroSizeIsNoHeader", concat({stub(300), Bytes{0, 0}, bytes_of("-lh0-"), stub(300), kArchive}),
         SearchOutcome::ARCHIVE_AT_OFFSET, 300 + 7 + 300},
        {"ZeroSizeOnly", concat({stub(300), Bytes{0, 0}, bytes_of("-"), stub(300)}), SearchOutcome::NO_ARCHIVE, 0},
        // Acceptance rests on the checksum alone: any bytes after the "-" will do.
        {"ChecksumAloneDecides",
         concat({stub(80), Bytes{3, static_cast<unsigned char>('-' + 'Q' + 'Z')}, bytes_of("-QZ"), stub(80)}),
         SearchOutcome::ARCHIVE_AT_OFFSET, 80},
        // Levels 2 and 3 hold a 16-bit size where levels 0 and 1 hold the size and the checksum
        // bytes: such a header counts when the header reader reads it whole, at the start, behind
        // a stub, and as each writer lays it out.
        {"LevelTwoAtStart", level_two, SearchOutcome::ARCHIVE_AT_START, 0},
        {"LevelThreeAtStart", archive({{"THREE.TXT", stub(300), 3}}), SearchOutcome::ARCHIVE_AT_START, 0},
        {"LevelTwoBehindStub", concat({stub(900), level_two}), SearchOutcome::ARCHIVE_AT_OFFSET, 900},
        {"LevelThreeBehindStub", concat({stub(900), archive({{"THREE.TXT", stub(300), 3}})}),
         SearchOutcome::ARCHIVE_AT_OFFSET, 900},
        {"LevelTwoWithoutHeaderCrc", concat({stub(64), archive({{"A.TXT", stub(40), 2, Quirk::NO_HEADER_CRC}})}),
         SearchOutcome::ARCHIVE_AT_OFFSET, 64},
        {"LevelTwoExtendedPastItsSize",
         concat({stub(64), archive({{"A.TXT", stub(40), 2, Quirk::EXTENDED_PAST_SIZE}})}),
         SearchOutcome::ARCHIVE_AT_OFFSET, 64},
        {"LevelTwoPaddedSize", archive({{std::string(222, 'P'), stub(10), 2}}), SearchOutcome::ARCHIVE_AT_START, 0},
        {"LevelTwoWithBadCrcPassedOver", concat({stub(30), broken_level_two, level_zero_second, Bytes{0}}),
         SearchOutcome::ARCHIVE_AT_OFFSET, 30 + broken_level_two.size()},
        {"LevelTwoWithPmarcsMethodPassedOver",
         concat({stub(456), pms_level_two, archive({{"LH0.TXT", stub(60), 0}})}), SearchOutcome::ARCHIVE_AT_OFFSET,
         456 + pms_level_two.size()},
        {"PmarcExtractorAtStart", concat({pmarc_extractor(2131), archive({{"GPL-2.", pattern(500, 9), 0}})}),
         SearchOutcome::ARCHIVE_AT_START, 0},
        // Its extended headers must lie within the bytes read.
        {"LevelTwoCutByTheEndOfTheFile",
         concat({stub(30), Bytes(level_two.begin(), level_two.begin() + 30)}), SearchOutcome::NO_ARCHIVE, 0},
        {"LevelTwoCutByTheWindowsEnd",
         concat({stub(BLOCK_SIZE - 30), level_two}), SearchOutcome::NO_ARCHIVE, 0},
    };
}

class SearchTable : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchTable, FindsTheFirstPassingHeader)
{
    const SearchCase& c = GetParam();
    Block block;
    const std::size_t n = fill_block(block, c.file);
    const SearchResult result = find_archive_start(block, n);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.offset, c.offset);
    // The reference states the rule in its own words: it must come to the same answer.
    const SearchResult expected = reference_search(block, n);
    EXPECT_EQ(expected.outcome, c.outcome) << "the reference";
    EXPECT_EQ(expected.offset, c.offset) << "the reference";
}

INSTANTIATE_TEST_SUITE_P(Blocks, SearchTable, testing::ValuesIn(search_cases()), search_case_name);

// The search keeps its promise whatever lies behind n: bytes there count as 0, and a "-" there
// is no candidate.
TEST(SearchPastTheBytesRead, IgnoresWhatTheBufferHoldsBehindThem)
{
    const Bytes read = concat({stub(700), Bytes{10, static_cast<unsigned char>('-' + 'a' + 'b')}, bytes_of("-ab")});
    // Behind n its range sums to 0 under that rule, which is its checksum: only its place
    // keeps it from passing.
    const Bytes candidate_behind = concat({Bytes{3, 0}, bytes_of("-QZ")});
    Block block;
    block.fill(0xA5);
    std::copy(read.begin(), read.end(), block.begin());
    const SearchResult short_range = find_archive_start(block, read.size());
    EXPECT_EQ(short_range.outcome, SearchOutcome::ARCHIVE_AT_OFFSET);
    EXPECT_EQ(short_range.offset, 700u);

    block.fill(0xA5);
    std::copy(read.begin(), read.begin() + 700, block.begin());
    std::copy(candidate_behind.begin(), candidate_behind.end(), block.begin() + 700);
    EXPECT_EQ(find_archive_start(block, 702).outcome, SearchOutcome::NO_ARCHIVE);
}

TEST(SearchRandomized, AgreesWithTheReferenceSearch)
{
    std::mt19937 random(20261220);
    Block block;
    int found = 0;
    for (int round = 0; round < 4000; ++round) {
        // Mostly random bytes, with "-" and 0 thick among them so that candidates abound; the
        // density varies so that some blocks hold nothing that passes.
        const unsigned dash_per_mille = random() % 40;
        const unsigned zero_per_mille = random() % 300;
        const std::size_t n = 1 + random() % BLOCK_SIZE;
        block.fill(0);
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned roll = random() % 1000;
            block[i] = roll < dash_per_mille                     ? '-'
                       : roll < dash_per_mille + zero_per_mille ? 0
                                                                : static_cast<unsigned char>(random());
        }
        const SearchResult expected = reference_search(block, n);
        const SearchResult actual = find_archive_start(block, n);
        ASSERT_EQ(actual.outcome, expected.outcome) << "round " << round << ", n " << n;
        ASSERT_EQ(actual.offset, expected.offset) << "round " << round << ", n " << n;
        found += expected.outcome != SearchOutcome::NO_ARCHIVE;
    }
    // The comparison means something only if both outcomes occurred often.
    EXPECT_GT(found, 400);
    EXPECT_LT(found, 3600);
}

// Real level-2 and level-3 headers laid at random places into random bytes, some with a byte
// changed: the search and the reference agree on each.
TEST(SearchRandomized, AgreesOnSizedHeadersWithTheReference)
{
    std::mt19937 random(20261221);
    const std::vector<Bytes> headers = {
        archive({{"TWO.TXT", stub(20), 2}}), archive({{"THREE.TXT", stub(20), 3}}),
        archive({{"A.TXT", stub(20), 2, Quirk::NO_HEADER_CRC}}),
        archive({{"A.TXT", stub(20), 2, Quirk::EXTENDED_PAST_SIZE}}),
        archive({{std::string(222, 'P'), stub(20), 2}}),
    };
    Block block;
    int found = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::size_t n = 1 + random() % BLOCK_SIZE;
        block.fill(0);
        for (std::size_t i = 0; i < n; ++i) {
            block[i] = random() % 8 == 0 ? '-' : static_cast<unsigned char>(random());
        }
        const Bytes& header = headers[random() % headers.size()];
        const std::size_t at = random() % n;
        for (std::size_t i = 0; i < header.size() && at + i < n; ++i) {
            block[at + i] = header[i];
        }
        if (random() % 2 == 0) {
            block[at + random() % std::min(header.size(), n - at)] ^= static_cast<unsigned char>(1 + random() % 255);
        }
        const SearchResult expected = reference_search(block, n);
        const SearchResult actual = find_archive_start(block, n);
        ASSERT_EQ(actual.outcome, expected.outcome) << "round " << round << ", n " << n << ", at " << at;
        ASSERT_EQ(actual.offset, expected.offset) << "round " << round << ", n " << n << ", at " << at;
        found += expected.outcome != SearchOutcome::NO_ARCHIVE && expected.offset == at;
    }
    // The comparison means something only if the laid headers were often found, and often not.
    EXPECT_GT(found, 400);
    EXPECT_LT(found, 3600);
}

}  // namespace
