// SPDX-License-Identifier: MIT
// The walk a step at a time, as the page takes it, against the header reader's whole walk: the
// same members, the same end, the same problem at the same place, however few bytes are laid in
// first.
#include "archive_step.hpp"
#include "lzh_fixture.hpp"
#include "lzh_header.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace lzh_fixture;

namespace {

struct StepWalk {
    std::vector<MemberHeader> members;
    bool whole = false;
    bool data_past_end = false;
    HeaderVerdict problem = HeaderVerdict::READ;
    std::size_t stopped_at = 0;
    int passed_over = 0;
    std::uint64_t padding = 0;
    std::uint64_t trailing = 0;
    std::uint64_t following = 0;  // where the next archive begins, from the start of the file; 0 for none
};

// As the page walks: `first` bytes laid in at each place, and as many as the step asks for where
// those do not tell, at most `most`.
StepWalk walk_by_steps(const Bytes& file, std::size_t first, std::size_t most, std::size_t start = 0)
{
    StepWalk walk;
    const std::span<const unsigned char> bytes(file);
    for (std::size_t at = start;;) {
        const std::size_t left = file.size() - at;
        WalkStep step = walk_step(bytes.subspan(at, std::min(first, left)), left, most, !walk.members.empty());
        if (step.kind == StepKind::NEEDS_MORE) {
            EXPECT_LE(step.needed, std::min(most, left));
            step = walk_step(bytes.subspan(at, step.needed), left, most, !walk.members.empty());
            EXPECT_NE(step.kind, StepKind::NEEDS_MORE) << "asked for more twice";
        }
        switch (step.kind) {
        case StepKind::MEMBER:
            walk.members.push_back(step.reading.header);
            walk.data_past_end = step.data_past_end;
            break;
        case StepKind::PASSED_OVER:
            ++walk.passed_over;
            walk.data_past_end = step.data_past_end;
            break;
        case StepKind::END:
            walk.whole = true;
            walk.padding = step.padding;
            walk.trailing = step.trailing;
            walk.following = step.following == 0 ? 0 : at + step.following;
            break;
        case StepKind::STOP:
        case StepKind::NEEDS_MORE:
            walk.data_past_end = step.data_past_end;
            walk.problem = step.data_past_end ? HeaderVerdict::TRUNCATED : step.reading.verdict;
            break;
        }
        if (step.kind != StepKind::MEMBER && step.kind != StepKind::PASSED_OVER) {
            walk.stopped_at = at;
            return walk;
        }
        at += static_cast<std::size_t>(step.next);
    }
}

struct StepCase {
    std::string name;
    std::function<Bytes()> file;
    bool whole;
    // A header's data runs past the file's end: it stops a walk that is not whole, and ends a
    // whole one inside its last member's data.
    bool data_past_end;
    // A whole walk without its zero byte: the bytes after the last member, padding or others.
    std::uint64_t padding = 0;
    std::uint64_t trailing = 0;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class Steps : public testing::TestWithParam<StepCase> {};

TEST_P(Steps, WalkAsTheHeaderReaderWalks)
{
    const Bytes file = GetParam().file();
    const ArchiveWalk reference = walk_members(file);
    ASSERT_EQ(reference.whole, GetParam().whole);
    ASSERT_EQ(reference.padding, GetParam().padding);
    ASSERT_EQ(reference.trailing, GetParam().trailing);
    ASSERT_EQ(reference.cut_short, GetParam().whole && GetParam().data_past_end);
    // Few bytes first, so that most headers need more; a whole header's worth; all there are.
    for (const std::size_t first : {std::size_t{8}, std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE("first " + std::to_string(first));
        const StepWalk walk = walk_by_steps(file, first, 131072);
        EXPECT_EQ(walk.whole, reference.whole);
        EXPECT_EQ(walk.problem, reference.problem);
        EXPECT_EQ(walk.data_past_end, GetParam().data_past_end);
        EXPECT_EQ(walk.stopped_at, reference.stopped_at);
        EXPECT_EQ(walk.padding, reference.padding);
        EXPECT_EQ(walk.trailing, reference.trailing);
        ASSERT_EQ(walk.members.size(), reference.members.size());
        for (std::size_t i = 0; i < walk.members.size(); ++i) {
            EXPECT_EQ(walk.members[i].name, reference.members[i].name);
            EXPECT_EQ(walk.members[i].length, reference.members[i].length);
            EXPECT_EQ(walk.members[i].packed_size, reference.members[i].packed_size);
        }
    }
}

Bytes cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Walks, Steps,
    testing::Values(
        StepCase{"Game", [] { return game_archive(); }, true, false},
        StepCase{"EveryLevel",
                 [] {
                     return archive({{"ZERO.TXT", pattern(100, 1), 0}, {"ONE.TXT", pattern(200, 2), 1},
                                     {"two.txt", pattern(300, 3), 2}, {"three.txt", pattern(400, 4), 3},
                                     {"os9.txt", pattern(50, 5), 2, Quirk::EXTENDED_PAST_SIZE}});
                 },
                 true, false},
        // A level-2 header longer than the first bytes laid in.
        StepCase{"LongName", [] { return archive({{std::string(3000, 'n'), pattern(10, 6), 2}}); }, true, false},
        StepCase{"NoEndByte", [] { return member({"A.TXT", pattern(100, 7), 0}); }, true, false},
        StepCase{"PmarcExtractorPassedOver",
                 [] { return concat({pmarc_extractor(2131), archive({{"GPL-2.", pattern(500, 5), 0}})}); }, true,
                 false},
        StepCase{"PmarcExtractorAlone", [] { return pmarc_extractor(300); }, false, false},
        // A header that reads whole, its data past the file's end: before any member it stops the
        // walk; after one, it is the archive's last member, its data cut short, as lhasa lists it.
        StepCase{"CutInsideTheFirstMembersData",
                 [] { return cut(archive({{"A.TXT", pattern(300, 7), 0}, {"B.TXT", pattern(100, 8), 0}}), 200); },
                 false, true},
        StepCase{"CutInsideTheLastMembersData", [] { return cut(game_archive(), game_archive().size() - 200); }, true,
                 true},
        StepCase{"CutInsideTheSecondOfThree",
                 [] {
                     return cut(archive({{"gpl3.txt", pattern(500, 7), 1}, {"bash.bin", pattern(3000, 8), 2},
                                         {"apache.txt", pattern(200, 9), 1}}),
                                600 + member({"gpl3.txt", pattern(500, 7), 1}).size());
                 },
                 true, true},
        // Right after the header, none of its data there.
        StepCase{"CutRightAfterTheSecondHeader",
                 [] {
                     const Bytes second = member({"b.txt", pattern(300, 8), 2});
                     return cut(archive({{"A.TXT", pattern(100, 7), 0}, {"b.txt", pattern(300, 8), 2}}),
                                member({"A.TXT", pattern(100, 7), 0}).size() + second.size() - 300);
                 },
                 true, true},
        // After a member, a header that fails ends the archive, as lhasa lists the members before
        // it and stops: what follows are bytes that are no archive.
        StepCase{"CutInsideAHeader",
                 [] { return cut(archive({{"A.TXT", pattern(100, 7), 0}, {"b.txt", pattern(10, 8), 2}}), 150); },
                 true, false, 0, 150 - member({"A.TXT", pattern(100, 7), 0}).size()},
        StepCase{"ABadChecksum",
                 [] {
                     Bytes bytes = archive({{"A.TXT", pattern(100, 7), 0}, {"B.TXT", pattern(10, 8), 0}});
                     bytes[member({"A.TXT", pattern(100, 7), 0}).size() + 1] ^= 1;
                     return bytes;
                 },
                 true, false, 0, member({"B.TXT", pattern(10, 8), 0}).size() + 1},
        // Before any member a header that fails stops the walk.
        StepCase{"ABadChecksumFirst",
                 [] {
                     Bytes bytes = archive({{"A.TXT", pattern(100, 7), 0}, {"B.TXT", pattern(10, 8), 0}});
                     bytes[1] ^= 1;
                     return bytes;
                 },
                 false, false},
        StepCase{"Empty", [] { return Bytes{}; }, false, false},
        // A transfer's padding ends the archive where its zero byte would stand, as lhasa ends it.
        StepCase{"PaddingAfterTheLastMember",
                 [] { return concat({member({"A.TXT", pattern(100, 7), 0}), Bytes(128, 0x1A)}); }, true, false, 128},
        StepCase{"PaddingLongerThanAHeader",
                 [] {
                     Bytes game = game_archive();
                     game.pop_back();  // its zero byte
                     return concat({game, Bytes(5000, 0x1A)});
                 },
                 true, false, 5000},
        StepCase{"PaddingThenOtherBytes",
                 [] { return concat({member({"A.TXT", pattern(100, 7), 0}), Bytes(128, 0x1A), bytes_of("x")}); },
                 true, false, 0, 129},
        StepCase{"OtherBytesAfterTheLastMember",
                 [] { return concat({member({"A.TXT", pattern(100, 7), 0}), stub(200)}); }, true, false, 0, 200},
        // More than the most laid in at once: said from those, all of them counted.
        StepCase{"OtherBytesLongerThanTheMostLaidIn",
                 [] { return concat({member({"A.TXT", pattern(100, 7), 0}), stub(200000)}); },
                 true, false, 0, 200000},
        StepCase{"OtherBytesAfterPmarcsExtractorAlone", [] { return concat({pmarc_extractor(300), stub(200)}); }, false,
                 false},
        StepCase{"PaddingAlone", [] { return Bytes(128, 0x1A); }, false, false}),
    [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// Padding is said only where the reader lays in all of it: beyond the most it lays in at once,
// those are bytes that are no archive, which end it all the same.
TEST(Steps, PaddingBeyondTheMostLaidInIsOtherBytes)
{
    const Bytes file = concat({member({"A.TXT", pattern(100, 7), 0}), Bytes(2000, 0x1A)});
    const StepWalk all = walk_by_steps(file, 4096, 4096);
    EXPECT_TRUE(all.whole);
    EXPECT_EQ(all.padding, 2000u);
    EXPECT_EQ(all.trailing, 0u);
    const StepWalk walk = walk_by_steps(file, 64, 1000);
    EXPECT_TRUE(walk.whole);
    EXPECT_EQ(walk.padding, 0u);
    EXPECT_EQ(walk.trailing, 2000u);
}

struct FollowingCase {
    std::string name;
    std::function<Bytes()> file;
    std::vector<std::size_t> starts;  // of the archives the walk goes through, one after another
};

void PrintTo(const FollowingCase& c, std::ostream* os) { *os << c.name; }

class Following : public testing::TestWithParam<FollowingCase> {};

// From one archive's zero byte to the next archive right after it, each walked as the header
// reader walks it from its start.
TEST_P(Following, ArchivesRightAfterOneAnother)
{
    const Bytes file = GetParam().file();
    for (const std::size_t first : {std::size_t{1}, std::size_t{8}, std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE("first " + std::to_string(first));
        std::vector<std::size_t> starts;
        for (std::size_t start = 0;;) {
            starts.push_back(start);
            const StepWalk walk = walk_by_steps(file, first, 131072, start);
            const ArchiveWalk reference = walk_members(std::span(file).subspan(start));
            ASSERT_TRUE(walk.whole);
            ASSERT_EQ(walk.members.size(), reference.members.size());
            if (walk.following == 0) {
                break;
            }
            start = static_cast<std::size_t>(walk.following);
        }
        EXPECT_EQ(starts, GetParam().starts);
    }
}

Bytes between(std::size_t count, unsigned char byte) { return Bytes(count, byte); }

Bytes small() { return archive({{"SFXUsage.txt", pattern(300, 9), 0}}); }
Bytes payload() { return archive({{"gpl-2", pattern(700, 10), 2}, {"README", pattern(80, 11), 1}}); }

INSTANTIATE_TEST_SUITE_P(
    Walks, Following,
    testing::Values(
        FollowingCase{"BackToBack", [] { return concat({small(), payload()}); }, {0, small().size()}},
        FollowingCase{"ThreeBackToBack", [] { return concat({small(), payload(), small()}); },
                      {0, small().size(), small().size() + payload().size()}},
        // As amiga-1.run's payload, padded to 4 bytes after its extractor's archive.
        FollowingCase{"AZeroByteBetween", [] { return concat({small(), between(1, 0), payload()}); },
                      {0, small().size() + 1}},
        FollowingCase{"TheMostZeroBytesBetween", [] { return concat({small(), between(MOST_BETWEEN, 0), payload()}); },
                      {0, small().size() + MOST_BETWEEN}},
        FollowingCase{"MoreZeroBytesBetween", [] { return concat({small(), between(MOST_BETWEEN + 1, 0), payload()}); },
                      {0}},
        FollowingCase{"AnotherByteBetween", [] { return concat({small(), between(1, 0x1A), payload()}); }, {0}},
        FollowingCase{"OtherBytesAfter", [] { return concat({small(), stub(200)}); }, {0}},
        FollowingCase{"ZeroBytesToTheEnd", [] { return concat({small(), between(2, 0)}); }, {0}},
        FollowingCase{"PmarcExtractorAfter",
                      [] { return concat({small(), pmarc_extractor(300), payload()}); }, {0}},
        // A level-2 header longer than the first bytes laid in, right after the zero byte.
        FollowingCase{"LongHeaderAfter",
                      [] { return concat({small(), archive({{std::string(3000, 'n'), pattern(10, 6), 2}})}); },
                      {0, small().size()}}),
    [](const testing::TestParamInfo<FollowingCase>& info) { return info.param.name; });

}  // namespace
