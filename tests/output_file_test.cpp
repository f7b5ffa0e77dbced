// SPDX-License-Identifier: MIT
// The output's life that every system shares, on this system's output: how each ending leaves the
// directory, and that an output leaves OPEN once, as the tool itself never shows (it commits or
// discards every output it opens, and never twice).
#include "end_to_end_harness.hpp"  // CaseDirectory alone: no tool is run here
#include "lzh_fixture.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

using lzh_fixture::archive;
using lzh_fixture::bytes_of;

namespace {

// What a directory holds: a file's bytes, or a link's target after "-> ".
using Listing = std::map<std::string, std::string>;

Listing listing_of(const fs::path& directory)
{
    Listing listing;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        listing[entry.path().filename().string()] =
            entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                               : std::string(std::istreambuf_iterator<char>(file), {});
    }
    return listing;
}

const Bytes ARCHIVE_BYTES = archive({{"HELLO.TXT", bytes_of("hello\n"), 1}});
const std::string ARCHIVE(ARCHIVE_BYTES.begin(), ARCHIVE_BYTES.end());

enum class Ending { COMMIT, DISCARD, LEFT_OPEN };

struct LifeCase {
    std::string name;
    Listing before;  // in the directory before the open; out.lzh is the output's name
    Ending ending;
    Listing after;
};

void PrintTo(const LifeCase& c, std::ostream* os) { *os << c.name; }

class OutputLife : public testing::TestWithParam<LifeCase> {};

TEST_P(OutputLife, LeavesTheDirectoryAsItsEndingSays)
{
    const LifeCase& c = GetParam();
    const CaseDirectory dir;
    for (const auto& [name, content] : c.before) {
        if (content.starts_with("-> ")) {
            fs::create_symlink(content.substr(3), dir.work() / name);
        } else {
            std::ofstream(dir.work() / name, std::ios::binary) << content;
        }
    }
    {
        std::unique_ptr<OutputFile> output = OutputFile::open((dir.work() / "out.lzh").string());
        ASSERT_NE(output, nullptr);
        ASSERT_EQ(std::fwrite(ARCHIVE.data(), 1, ARCHIVE.size(), output->stream()), ARCHIVE.size());
        if (c.ending == Ending::COMMIT) {
            EXPECT_TRUE(output->commit());
        } else if (c.ending == Ending::DISCARD) {
            output->discard();
        }
    }
    EXPECT_EQ(listing_of(dir.work()), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, OutputLife,
    testing::Values(
        LifeCase{"NewCommitted", {}, Ending::COMMIT, {{"out.lzh", ARCHIVE}}},
        LifeCase{"NewDiscarded", {}, Ending::DISCARD, {}},
        LifeCase{"NewLeftOpen", {}, Ending::LEFT_OPEN, {}},
        LifeCase{"EarlierCommitted", {{"out.lzh", "earlier"}}, Ending::COMMIT, {{"out.lzh", ARCHIVE}}},
        LifeCase{"EarlierDiscarded", {{"out.lzh", "earlier"}}, Ending::DISCARD, {{"out.lzh", "earlier"}}},
        LifeCase{"EarlierLeftOpen", {{"out.lzh", "earlier"}}, Ending::LEFT_OPEN, {{"out.lzh", "earlier"}}},
        // The empty file that the open makes where the link leads nowhere is the tool's own until
        // the commit, whether the copy goes into a file with a name or into one without.
        LifeCase{"ThroughLinkCommitted", {{"out.lzh", "-> made.lzh"}}, Ending::COMMIT,
                 {{"out.lzh", "-> made.lzh"}, {"made.lzh", ARCHIVE}}},
        LifeCase{"ThroughLinkDiscarded", {{"out.lzh", "-> made.lzh"}}, Ending::DISCARD, {{"out.lzh", "-> made.lzh"}}},
        LifeCase{"ThroughLinkLeftOpen", {{"out.lzh", "-> made.lzh"}}, Ending::LEFT_OPEN,
                 {{"out.lzh", "-> made.lzh"}}}),
    [](const testing::TestParamInfo<LifeCase>& info) { return info.param.name; });

struct SecondEndingCase {
    std::string name;
    std::function<void(OutputFile&)> first;
    std::function<void(OutputFile&)> second;
    Listing after;  // what the first ending left, which the second must not touch
};

void PrintTo(const SecondEndingCase& c, std::ostream* os) { *os << c.name; }

void commit(OutputFile& output) { output.commit(); }
void discard(OutputFile& output) { output.discard(); }

class SecondEnding : public testing::TestWithParam<SecondEndingCase> {};

// A second commit or discard would close the stream twice: the process aborts instead.
TEST_P(SecondEnding, Aborts)
{
    const SecondEndingCase& c = GetParam();
    const CaseDirectory dir;
    const std::string name = (dir.work() / "out.lzh").string();
    EXPECT_EXIT(
        {
            std::unique_ptr<OutputFile> output = OutputFile::open(name);
            if (output == nullptr ||
                std::fwrite(ARCHIVE.data(), 1, ARCHIVE.size(), output->stream()) != ARCHIVE.size()) {
                std::exit(2);
            }
            c.first(*output);
            c.second(*output);
            std::exit(0);
        },
        testing::KilledBySignal(SIGABRT), "^$");  // the abort's, silent; not the C library's on a double close
    EXPECT_EQ(listing_of(dir.work()), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Twice, SecondEnding,
    testing::Values(SecondEndingCase{"CommitThenCommit", commit, commit, {{"out.lzh", ARCHIVE}}},
                    SecondEndingCase{"CommitThenDiscard", commit, discard, {{"out.lzh", ARCHIVE}}},
                    SecondEndingCase{"DiscardThenCommit", discard, commit, {}},
                    SecondEndingCase{"DiscardThenDiscard", discard, discard, {}}),
    [](const testing::TestParamInfo<SecondEndingCase>& info) { return info.param.name; });

}  // namespace
