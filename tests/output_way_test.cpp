// SPDX-License-Identifier: MIT
// The one choice of how the archive reaches the output's name, which both systems make.
#include "output_way.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WayCase {
    std::string name;
    FoundOutput found;
    OutputWay way;
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class OutputWays : public testing::TestWithParam<WayCase> {};

TEST_P(OutputWays, AreChosenFromWhatWasFound)
{
    EXPECT_EQ(choose_output_way(GetParam().found), GetParam().way);
}

INSTANTIATE_TEST_SUITE_P(
    Found, OutputWays,
    testing::Values(
        WayCase{"NothingThere", {.exists = false}, OutputWay::NEW_BESIDE},
        WayCase{"WritableRegularFile", {.exists = true}, OutputWay::NEW_BESIDE},
        WayCase{"ReadOnlyRegularFile", {.exists = true, .writable = false}, OutputWay::REFUSED},
        WayCase{"NotReplaceable", {.exists = true, .replaceable = false}, OutputWay::IN_PLACE},
        WayCase{"ReadOnlyAndNotReplaceable", {.exists = true, .writable = false, .replaceable = false},
                OutputWay::REFUSED},
        WayCase{"Device", {.exists = true, .regular = false}, OutputWay::DIRECTLY},
        WayCase{"HeldDescriptorOnARegularFile", {.exists = true, .held_descriptor = true}, OutputWay::DESCRIPTOR},
        WayCase{"HeldDescriptorOnAPipe", {.exists = true, .regular = false, .held_descriptor = true},
                OutputWay::DESCRIPTOR}),
    [](const testing::TestParamInfo<WayCase>& info) { return info.param.name; });

// Only a directory that refuses the new file, beside an output the tool may write, has it
// written in place; a new output, or a failure of another kind, is no reason to.
TEST(InPlaceWhenRefused, OnlyForAWritableExistingOutputRefusedForPermission)
{
    EXPECT_TRUE(in_place_when_refused({.exists = true}, true));
    EXPECT_FALSE(in_place_when_refused({.exists = true}, false));
    EXPECT_FALSE(in_place_when_refused({.exists = false}, true));
    EXPECT_FALSE(in_place_when_refused({.exists = true, .writable = false}, true));
}

// An open output is committed or discarded, once.
TEST(OutputStates, PassFromOpenOnlyAndOnce)
{
    EXPECT_TRUE(may_pass(OutputState::OPEN, OutputState::COMMITTED));
    EXPECT_TRUE(may_pass(OutputState::OPEN, OutputState::DISCARDED));
    EXPECT_FALSE(may_pass(OutputState::OPEN, OutputState::OPEN));
    EXPECT_FALSE(may_pass(OutputState::COMMITTED, OutputState::DISCARDED));
    EXPECT_FALSE(may_pass(OutputState::DISCARDED, OutputState::COMMITTED));
    EXPECT_FALSE(may_pass(OutputState::COMMITTED, OutputState::COMMITTED));
}

}  // namespace
