// SPDX-License-Identifier: MIT
// The copy step, and the run around it, against streams that fail on cue (glibc's fopencookie).
#include "conversion_run.hpp"
#include "lzh_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

using namespace lzh_fixture;

namespace {

#if LZHSTRIP_GLIBC

// A stream over a byte vector that fails every read or write once `fail_after` bytes are done,
// and whose reads a signal interrupts (EINTR) once at each of `interrupted_at`, as qemu-user lets
// an ignored one do: a read that would pass such a place stops short of it, and the next one
// there is interrupted.
struct ScriptedStream {
    Bytes bytes;
    std::size_t position = 0;
    std::size_t fail_after = static_cast<std::size_t>(-1);
    std::vector<std::size_t> interrupted_at = {};
};

// How much of size a read may do from the stream's position before its next interruption; 0 and
// errno EINTR where one is due there, which is then spent.
std::size_t before_interruption(ScriptedStream& stream, std::size_t size)
{
    for (auto at = stream.interrupted_at.begin(); at != stream.interrupted_at.end(); ++at) {
        if (*at == stream.position) {
            stream.interrupted_at.erase(at);
            errno = EINTR;
            return 0;
        }
        if (*at > stream.position) {
            size = std::min(size, *at - stream.position);
        }
    }
    return size;
}

ssize_t scripted_read(void* cookie, char* buffer, std::size_t size)
{
    auto& stream = *static_cast<ScriptedStream*>(cookie);
    if (stream.position >= stream.fail_after) {
        return -1;
    }
    size = before_interruption(stream, size);
    if (size == 0) {
        return -1;
    }
    const std::size_t count =
        std::min({size, stream.bytes.size() - stream.position, stream.fail_after - stream.position});
    std::memcpy(buffer, stream.bytes.data() + stream.position, count);
    stream.position += count;
    return static_cast<ssize_t>(count);
}

ssize_t scripted_write(void* cookie, const char* buffer, std::size_t size)
{
    auto& stream = *static_cast<ScriptedStream*>(cookie);
    if (stream.position >= stream.fail_after) {
        return -1;
    }
    const std::size_t count = std::min(size, stream.fail_after - stream.position);
    stream.bytes.insert(stream.bytes.end(), buffer, buffer + count);
    stream.position += count;
    return static_cast<ssize_t>(count);
}

std::FILE* open_scripted(ScriptedStream& stream, const char* mode)
{
    return fopencookie(&stream, mode, {scripted_read, scripted_write, nullptr, nullptr});
}

struct CopyRun {
    CopyOutcome outcome;
    Bytes written;
};

// `head` is the tail of the first block; the input yields `rest`.
CopyRun copy_with(const Bytes& head, const Bytes& rest, std::size_t read_fails_after, std::size_t write_fails_after,
                  std::vector<std::size_t> reads_interrupted_at = {})
{
    ScriptedStream source{rest, 0, read_fails_after, std::move(reads_interrupted_at)};
    ScriptedStream sink{{}, 0, write_fails_after};
    std::FILE* input = open_scripted(source, "rb");
    std::FILE* output = open_scripted(sink, "wb");
    // Unbuffered, as the run's own streams are.
    std::setvbuf(input, nullptr, _IONBF, 0);
    std::setvbuf(output, nullptr, _IONBF, 0);
    const CopyOutcome outcome = copy_archive(input, output, head);
    std::fclose(input);
    std::fclose(output);
    return {outcome, sink.bytes};
}

const std::size_t kNever = static_cast<std::size_t>(-1);

TEST(CopyArchive, CopiesTheHeadThenEveryBlockToTheEnd)
{
    const Bytes head = pattern(BLOCK_SIZE - 1234, 7);
    const Bytes rest = pattern(3 * BLOCK_SIZE + 99, 8);
    const CopyRun run = copy_with(head, rest, kNever, kNever);
    EXPECT_EQ(run.outcome, CopyOutcome::COPIED);
    EXPECT_EQ(run.written, concat({head, rest}));
}

// A read that a signal interrupted is taken up where it stopped: nothing is lost and nothing fails.
TEST(CopyArchive, InterruptedReadsAreTakenUp)
{
    const Bytes head = pattern(BLOCK_SIZE - 1234, 7);
    const Bytes rest = pattern(3 * COPY_CHUNK_SIZE + 99, 8);
    const CopyRun run = copy_with(head, rest, kNever, kNever, {0, 5000, COPY_CHUNK_SIZE + 10, 3 * COPY_CHUNK_SIZE});
    EXPECT_EQ(run.outcome, CopyOutcome::COPIED);
    EXPECT_EQ(run.written, concat({head, rest}));
}

TEST(CopyArchive, ReadFailingMidwayIsNoEndOfInput)
{
    const CopyRun run = copy_with(pattern(500, 1), pattern(5 * BLOCK_SIZE, 2), 2 * BLOCK_SIZE + 10, kNever);
    EXPECT_EQ(run.outcome, CopyOutcome::READ_FAILED);
}

TEST(CopyArchive, WriteFailingMidwayIsReported)
{
    const CopyRun run = copy_with(pattern(500, 1), pattern(5 * BLOCK_SIZE, 2), kNever, 3 * BLOCK_SIZE);
    EXPECT_EQ(run.outcome, CopyOutcome::WRITE_FAILED);
    EXPECT_EQ(run.written.size(), 3 * BLOCK_SIZE);
}

// A folder of the test's own below the system's temporary one, made afresh; empty where it
// could not be made.
std::filesystem::path scratch_directory(const std::string& prefix)
{
    std::string directory = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    return mkdtemp(directory.data()) == nullptr ? std::filesystem::path() : std::filesystem::path(directory);
}

// Past the first block, a read fails: the run reports it, and the output's name keeps the
// earlier file.
TEST(ConvertArchive, ReadFailingMidCopyKeepsTheEarlierOutput)
{
    const std::filesystem::path directory = scratch_directory("read-fails-mid-copy");
    ASSERT_FALSE(directory.empty());
    const std::filesystem::path output = directory / "out.lzh";
    const std::string earlier = "the earlier output";
    std::FILE* earlier_file = std::fopen(output.c_str(), "wb");
    ASSERT_NE(earlier_file, nullptr);
    std::fputs(earlier.c_str(), earlier_file);
    std::fclose(earlier_file);
    const Bytes sfx = concat({stub(3000), archive({{"BIG.BIN", pattern(6 * BLOCK_SIZE, 9), 1}})});
    ScriptedStream source{sfx, 0, 3 * BLOCK_SIZE + 10};
    std::FILE* input = open_scripted(source, "rb");

    testing::internal::CaptureStdout();
    const int status = convert_archive(input, {"game.sfx", output.string()});
    const std::string printed = testing::internal::GetCapturedStdout();
    std::fclose(input);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(printed, "game.sfx --> " + output.string() + "\nCan't read game.sfx\n");
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        left.push_back(entry.path());
    }
    EXPECT_EQ(left, std::vector<std::filesystem::path>{output});
    std::ifstream kept(output, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), earlier);
    std::filesystem::remove_all(directory);
}

// Interrupted inside the first block, the search still sees the whole block.
TEST(ConvertArchive, AReadInterruptedInTheFirstBlockIsTakenUp)
{
    const std::filesystem::path directory = scratch_directory("read-interrupted");
    ASSERT_FALSE(directory.empty());
    const std::filesystem::path output = directory / "out.lzh";
    const Bytes lzh = archive({{"BIG.BIN", pattern(2 * BLOCK_SIZE, 9), 1}});
    ScriptedStream source{concat({stub(3000), lzh}), 0, kNever, {1000, 2999, 3001}};
    std::FILE* input = open_scripted(source, "rb");
    std::setvbuf(input, nullptr, _IONBF, 0);

    testing::internal::CaptureStdout();
    const int status = convert_archive(input, {"game.sfx", output.string()});
    const std::string printed = testing::internal::GetCapturedStdout();
    std::fclose(input);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed, "game.sfx --> " + output.string() + "\n");
    std::ifstream kept(output, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(kept), {}), lzh);
    std::filesystem::remove_all(directory);
}

#else
TEST(CopyArchive, NeedsGlibc) { GTEST_SKIP() << "the streams that fail on cue are glibc's fopencookie"; }
#endif

}  // namespace
