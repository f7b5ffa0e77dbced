// Runs the built tool in a fresh directory per case and checks what it prints, its exit status
// and exactly which files exist afterwards with which bytes.
#include "archive_search.hpp"
#include "conversion_run.hpp"
#include "end_to_end_harness.hpp"
#include "lzh_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace lzh_fixture;

namespace {

// The directory holds these entries and nothing else.
void expect_exactly(const fs::path& root, const std::vector<Entry>& entries)
{
    const Tree actual = snapshot(root);
    const Tree expected = expected_tree(entries);
    EXPECT_TRUE(actual == expected) << tree_difference(expected, actual);
}

// ---- the fixtures ------------------------------------------------------------------------

const std::vector<Member> kGameMembers = {
    {"README.TXT", bytes_of("Run GAME.EXE to play.\r\nCtrl-Z ends the file: \x1a\r\n"), 0},
    {"GAME.EXE", pattern(40000, 11), 1},
    {"LEVELS.DAT", pattern(9000, 12), 2},
};
const Bytes kGameArchive = archive(kGameMembers);
const std::size_t kGameStubSize = 1500;
const Bytes kGameSfx = concat({stub(kGameStubSize), kGameArchive});

// The archive that, behind a stub of stub_size bytes, makes a file of file_size bytes.
Bytes archive_filling(std::size_t stub_size, std::size_t file_size)
{
    const std::size_t empty_size = archive({{"FILL.BIN", {}, 0}}).size();
    return archive({{"FILL.BIN", pattern(file_size - stub_size - empty_size, 13), 0}});
}
const Bytes kBlockArchive = archive_filling(1000, BLOCK_SIZE);
const Bytes kBlockSfx = concat({stub(1000), kBlockArchive});

// The first block, two chunks, and a last read that yields a single byte.
const Bytes kOddArchive = archive_filling(2000, BLOCK_SIZE + 2 * COPY_CHUNK_SIZE + 1);
const Bytes kOddSfx = concat({stub(2000), kOddArchive});

// A header of size 1 whose "-" is the window's last byte: the latest start the tool can find.
const Bytes kEdgeArchive = concat({Bytes{1, '-'}, bytes_of("-"), kGameArchive});
const Bytes kEdgeSfx = concat({stub(BLOCK_SIZE - 3), kEdgeArchive});

// Past the first block and one copy chunk: a file size limit stops a write in the middle of the
// copy, and an interruption finds the copy under way.
const Bytes kBigArchive = archive({{"BIG.BIN", pattern(1200000, 15), 1}});
const std::size_t kBigStubSize = 7000;
const Bytes kBigSfx = concat({stub(kBigStubSize), kBigArchive});

const Bytes kNoHeader = stub(20000);
const Bytes kLateSfx = concat({stub(BLOCK_SIZE), kGameArchive});
const Bytes kOldOutput = pattern(100000, 14);

struct EndToEndCase {
    std::string name;
    std::vector<Entry> before;
    std::vector<std::string> arguments;
    std::string out;  // "{invoked}" stands for the name the tool was invoked by
    int status;
    std::vector<Entry> after;
    Constraints constraints = {};
    std::optional<std::string> windows_out = std::nullopt;  // where Windows tells it differently
    std::string not_under_wine = "";                        // why Wine cannot show it, if it cannot
    std::string unavailable = "";                           // why this system cannot show it, if it cannot
};

std::string case_name(const testing::TestParamInfo<EndToEndCase>& info) { return info.param.name; }
void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.name; }

std::vector<EndToEndCase> end_to_end_cases()
{
    const Entry game = file("game.sfx", kGameSfx);
    const Entry converted = file("game.lzh", kGameArchive);
    const std::string usage = "Usage:      {invoked} infile[.sfx] [outfile[.lzh]]\n\n"
                              "Purpose:    Converts self dissolving LHARChive to an LHARChive\n";
    const std::string cant_write = "game.sfx --> out.lzh\nCan't write out.lzh\n";
    const Constraints as_nobody{std::nullopt, true};
    Constraints close_fails;
    close_fails.preloaded_library = FAIL_CLOSE_LIBRARY;
    Constraints streams_closed;
    streams_closed.standard_streams_closed = true;
    // A core file would land in work/ beside the output, where the tree check sees it.
    Constraints size_limited_with_cores{20000, false};
    size_limited_with_cores.core_dumps_allowed = true;
    Constraints size_limited_mid_copy{600000, false};
    size_limited_mid_copy.core_dumps_allowed = true;
    Constraints size_limited_xfsz_ignored = size_limited_mid_copy;
    size_limited_xfsz_ignored.ignored_signals = {SIGXFSZ};
    Constraints reader_gone;
    reader_gone.output_reader_gone = true;
    Constraints reader_gone_pipe_ignored = reader_gone;
    reader_gone_pipe_ignored.ignored_signals = {SIGPIPE};
    const std::string unix_size_limit =
        "a file size limit is Unix's own: SIGXFSZ at its default ends Wine's process, not the Windows program, "
        "before the program sees its write fail; see FileSizeLimitWithXfszIgnoredAtStart";
    const std::string no_broken_pipe_signal =
        "Windows has no SIGPIPE: a message to a pipe whose reader has gone fails, and the run goes on";
    const fs::perms read_only_file = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms read_only_directory =
        read_only_file | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return {
        {"NoArgument", {game}, {}, usage, 1, {game}},
        {"OneName", {game}, {"game"}, "game.sfx --> game.lzh\n", 0, {game, converted}},
        {"TwoNames", {game}, {"game", "plain"}, "game.sfx --> plain.lzh\n", 0,
         {game, file("plain.lzh", kGameArchive)}},
        {"MiddleNameIgnored", {game}, {"game", "middle", "last"}, "game.sfx --> last.lzh\n", 0,
         {game, file("last.lzh", kGameArchive)}},
        {"OutputNameWithDot", {game}, {"game", "out.arc"}, "game.sfx --> out.arc\n", 0,
         {game, file("out.arc", kGameArchive)}},
        {"InputNameWithDot", {file("game.exe", kGameSfx)}, {"game.exe", "out"}, "game.exe --> out.lzh\n", 0,
         {file("game.exe", kGameSfx), file("out.lzh", kGameArchive)}},
        {"DotInInputDirectory", {file("d.1/game", kGameSfx)}, {"d.1/game", "out"}, "d.1/game --> out.lzh\n", 0,
         {file("d.1/game", kGameSfx), file("out.lzh", kGameArchive)}},
        {"ExistingOutputReplaced", {game, file("game.lzh", kOldOutput)}, {"game"}, "game.sfx --> game.lzh\n", 0,
         {game, converted}},
        {"InputOfExactlyOneBlock", {file("block.sfx", kBlockSfx)}, {"block"}, "block.sfx --> block.lzh\n", 0,
         {file("block.sfx", kBlockSfx), file("block.lzh", kBlockArchive)}},
        {"AlreadyAnArchive", {file("plain.sfx", kGameArchive)}, {"plain"},
         "This file is already an LHARChive\nNo conversion is nessessary\n", 0, {file("plain.sfx", kGameArchive)}},
        {"EmptyInput", {file("empty.sfx", {})}, {"empty"}, "", 0, {file("empty.sfx", {})}},
        {"NoHeader", {file("stub.sfx", kNoHeader)}, {"stub"}, "stub.sfx isn't an LHARChive\n", 1,
         {file("stub.sfx", kNoHeader)}},
        {"HeaderPastTheFirstBlock", {file("late.sfx", kLateSfx)}, {"late"}, "late.sfx isn't an LHARChive\n", 1,
         {file("late.sfx", kLateSfx)}},
        {"MissingInput", {}, {"game"}, "Can't open game.sfx\n", 1, {}},
        {"OutputDirectoryMissing", {game}, {"game", "nowhere/out"}, "Can't open nowhere/out.lzh\n", 1, {game}},
        {"OneNameWithDotIsBothFiles", {file("game.exe", kGameSfx)}, {"game.exe"},
         "game.exe and game.exe are the same file\n", 1, {file("game.exe", kGameSfx)}},
        {"OutputHardLinkedToInput", {game, hard_link("link.lzh", "game.sfx", kGameSfx)}, {"game", "link"},
         "game.sfx and link.lzh are the same file\n", 1, {game, file("link.lzh", kGameSfx)}},
        {"OutputSymbolicLinkToInput", {game, symbolic_link("link.lzh", "game.sfx")}, {"game", "link"},
         "game.sfx and link.lzh are the same file\n", 1, {game, symbolic_link("link.lzh", "game.sfx")}},
        // Linux opens a directory and fails at its first read; Windows fails to open it.
        {"DirectoryAsInput", {directory("dir.sfx")}, {"dir"}, "Can't read dir.sfx\n", 1, {directory("dir.sfx")},
         {}, "Can't open dir.sfx\n"},
        {"OutputOnFullDevice", {game, symbolic_link("out.lzh", "/dev/full")}, {"game", "out"}, cant_write, 1,
         {game, symbolic_link("out.lzh", "/dev/full")}},
        // SIGXFSZ at its default, as a shell hands it over: the write fails all the same.
        {"OutputBeyondFileSizeLimitInFirstChunk", {game}, {"game", "out"}, cant_write, 1, {game},
         size_limited_with_cores, std::nullopt, unix_size_limit},
        {"OutputBeyondFileSizeLimitMidCopy", {file("big.sfx", kBigSfx)}, {"big", "out"},
         "big.sfx --> out.lzh\nCan't write out.lzh\n", 1, {file("big.sfx", kBigSfx)}, size_limited_mid_copy,
         std::nullopt, unix_size_limit},
        {"FileSizeLimitWithXfszIgnoredAtStart", {file("big.sfx", kBigSfx)}, {"big", "out"},
         "big.sfx --> out.lzh\nCan't write out.lzh\n", 1, {file("big.sfx", kBigSfx)}, size_limited_xfsz_ignored},
        // The "-->" line meets the closed pipe once the output is open: SIGPIPE ends the run and
        // takes the output with it, an existing one too, which the open had emptied.
        {"OutputReaderGone", {game}, {"game"}, "", 128 + SIGPIPE, {game}, reader_gone, std::nullopt,
         no_broken_pipe_signal},
        {"OutputReaderGoneExistingOutput", {game, file("game.lzh", kOldOutput)}, {"game"}, "", 128 + SIGPIPE, {game},
         reader_gone, std::nullopt, no_broken_pipe_signal},
        {"OutputReaderGoneSigpipeIgnoredAtStart", {game, file("game.lzh", kOldOutput)}, {"game"}, "", 0,
         {game, converted}, reader_gone_pipe_ignored},
        {"LargeInput", {file("big.sfx", kBigSfx)}, {"big"}, "big.sfx --> big.lzh\n", 0,
         {file("big.sfx", kBigSfx), file("big.lzh", kBigArchive)}},
        {"FinalReadOfOneByte", {file("odd.sfx", kOddSfx)}, {"odd"}, "odd.sfx --> odd.lzh\n", 0,
         {file("odd.sfx", kOddSfx), file("odd.lzh", kOddArchive)}},
        {"ArchiveAtOffsetOne", {file("one.sfx", concat({stub(1), kGameArchive}))}, {"one"}, "one.sfx --> one.lzh\n", 0,
         {file("one.sfx", concat({stub(1), kGameArchive})), file("one.lzh", kGameArchive)}},
        {"HeaderAtTheWindowsLastPlace", {file("edge.sfx", kEdgeSfx)}, {"edge"}, "edge.sfx --> edge.lzh\n", 0,
         {file("edge.sfx", kEdgeSfx), file("edge.lzh", kEdgeArchive)}},
        // The write fails through the link: the link stays, its target keeps what was written.
        {"OutputLinkedToFileBeyondFileSizeLimit",
         {game, file("target.bin", kOldOutput), symbolic_link("out.lzh", "target.bin")}, {"game", "out"}, cant_write, 1,
         {game, file("target.bin", Bytes(kGameArchive.begin(), kGameArchive.begin() + 20000)),
          symbolic_link("out.lzh", "target.bin")},
         Constraints{20000, false}, std::nullopt,
         "Wine shows a Unix symbolic link as the file it leads to; Windows marks a link as a reparse point"},
        {"OutputCloseFails", {game}, {"game", "out"}, cant_write, 1, {game}, close_fails, std::nullopt, "",
         close_fails.preloaded_library.empty() ? "the library preloaded to make the close fail needs glibc" : ""},
        // Else the files the tool opens would take descriptors 0 and 1, and the "-->" line
        // would go into the archive.
        {"StandardStreamsClosedAtStart", {game}, {"game", "out"}, "", 0, {game, file("out.lzh", kGameArchive)},
         streams_closed, std::nullopt,
         "Wine's own files take Unix descriptors 0 and 1 then; a Windows program has no descriptors to inherit"},
        {"OutputDirectoryNotWritable", {game, directory("locked", read_only_directory)}, {"game", "locked/out"},
         "Can't open locked/out.lzh\n", 1, {game, directory("locked")}, as_nobody},
        {"ExistingOutputReadOnly", {game, file("out.lzh", kOldOutput, read_only_file)}, {"game", "out"},
         "Can't open out.lzh\n", 1, {game, file("out.lzh", kOldOutput)}, as_nobody},

        // Names outside any ANSI code page, some beside the look-alikes that such a code page
        // would map them onto: only the file named is read or written.
        {"JapaneseName", {file("ゲーム.sfx", kGameSfx)}, {"ゲーム"}, "ゲーム.sfx --> ゲーム.lzh\n", 0,
         {file("ゲーム.sfx", kGameSfx), file("ゲーム.lzh", kGameArchive)}},
        {"CyrillicInputKoreanOutput", {file("Игра.sfx", kGameSfx)}, {"Игра", "게임"}, "Игра.sfx --> 게임.lzh\n", 0,
         {file("Игра.sfx", kGameSfx), file("게임.lzh", kGameArchive)}},
        {"NameOutsideTheBasicPlane", {file("🎮.sfx", kGameSfx)}, {"🎮"}, "🎮.sfx --> 🎮.lzh\n", 0,
         {file("🎮.sfx", kGameSfx), file("🎮.lzh", kGameArchive)}},
        {"NameInTheCodePageShownAsUtf8", {file("café.sfx", kGameSfx)}, {"café"}, "café.sfx --> café.lzh\n", 0,
         {file("café.sfx", kGameSfx), file("café.lzh", kGameArchive)}},
        {"FullwidthNameBesideItsLookAlike",
         {game, file("ｇａｍｅ.sfx", kBlockSfx), file("out.lzh", kOldOutput)}, {"ｇａｍｅ", "ｏｕｔ"},
         "ｇａｍｅ.sfx --> ｏｕｔ.lzh\n", 0,
         {game, file("ｇａｍｅ.sfx", kBlockSfx), file("out.lzh", kOldOutput), file("ｏｕｔ.lzh", kBlockArchive)}},
        {"OutputBesideItsLookAlike", {game, file("a.lzh", kOldOutput)}, {"game", "α"}, "game.sfx --> α.lzh\n", 0,
         {game, file("a.lzh", kOldOutput), file("α.lzh", kGameArchive)}},
        {"MissingInputBesideItsLookAlike", {game}, {"ｇａｍｅ"}, "Can't open ｇａｍｅ.sfx\n", 1, {game}},
        {"DotInNonAsciiDirectory", {file("データ.1/ゲーム", kGameSfx)}, {"データ.1/ゲーム", "出力"},
         "データ.1/ゲーム --> 出力.lzh\n", 0, {file("データ.1/ゲーム", kGameSfx), file("出力.lzh", kGameArchive)}},
        {"NonAsciiNameIsBothFiles", {file("ゲーム.exe", kGameSfx)}, {"ゲーム.exe"},
         "ゲーム.exe and ゲーム.exe are the same file\n", 1, {file("ゲーム.exe", kGameSfx)}},
        {"NonAsciiNameIsNoArchive", {file("スタブ.sfx", kNoHeader)}, {"スタブ"}, "スタブ.sfx isn't an LHARChive\n", 1,
         {file("スタブ.sfx", kNoHeader)}},
        {"UsageFromNonAsciiDirectory", {}, {}, usage, 1, {}, Constraints{std::nullopt, false, "ツール"}},
    };
}

class EndToEnd : public testing::TestWithParam<EndToEndCase> {};

TEST_P(EndToEnd, PrintsExitsAndLeavesExactlyTheseFiles)
{
    const EndToEndCase& c = GetParam();
    const CaseDirectory dir;
    lay_out(dir.work(), c.before);

    if (kWindowsTool && !c.not_under_wine.empty()) {
        GTEST_SKIP() << c.not_under_wine;
    }
    if (c.constraints.unprivileged && kWindowsTool) {
        GTEST_SKIP() << "Wine's prefix belongs to the user who made it: no run as nobody";
    }
    if (!c.unavailable.empty()) {
        GTEST_SKIP() << c.unavailable;
    }
    if (!c.constraints.preloaded_library.empty() && !kLauncher.empty()) {
        GTEST_SKIP() << "a preloaded library would go into the launcher (Wine, qemu), not into the tool";
    }
    const Finished run = run_tool(dir, c.arguments, c.constraints);

    std::string expected_out = kWindowsTool && c.windows_out ? *c.windows_out : c.out;
    if (const auto at = expected_out.find("{invoked}"); at != std::string::npos) {
        expected_out.replace(at, 9, invoked_name(tool_for(dir, c.constraints)));
    }
    EXPECT_EQ(run.out, as_printed(expected_out));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
    expect_exactly(dir.work(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, testing::ValuesIn(end_to_end_cases()), case_name);

// ---- one file under other spellings --------------------------------------------------------

// Windows finds a name whatever the case of its letters, and by its full path too: each spelling
// of the input as the output must be refused, or the open would empty the input.
TEST(OtherSpellings, OfTheInputAreTheSameFile)
{
    if (!kWindowsTool) {
        GTEST_SKIP() << "on Unix GAME.EXE and game.exe are two files";
    }
    const CaseDirectory dir;
    for (const std::string& output : {std::string("GAME.EXE"), windows_path(dir.work() / "GAME.EXE")}) {
        SCOPED_TRACE(output);
        lay_out(dir.work(), {file("game.exe", kGameSfx)});
        const Finished run = run_tool(dir, {"game.exe", output});
        EXPECT_EQ(run.out, as_printed("game.exe and " + output + " are the same file\n"));
        EXPECT_EQ(run.status, 1);
        expect_exactly(dir.work(), {file("game.exe", kGameSfx)});
        fs::remove(dir.work() / "game.exe");
    }
}

// ---- ended while it copies ------------------------------------------------------------------

struct InterruptionCase {
    std::string name;
    int signal;                 // sent to the tool; 0: Ctrl-C typed in the terminal it runs in
    std::vector<Entry> before;  // besides the input, big.sfx, which the test feeds through a fifo
    int status;
    std::vector<Entry> after;   // besides the input
    Constraints constraints = {};
    std::string not_under_wine = "";  // why Wine cannot show it, if it cannot
    // Before the interruption, once the first block is out, out.lzh is moved to moved.lzh and a
    // new file put under its name.
    bool output_moved_away = false;
};

// Windows ends a program on Ctrl-C with STATUS_CONTROL_C_EXIT, 0xC000013A; Wine hands its low
// byte to the Unix parent.
constexpr int CONTROL_C_EXIT_LOW_BYTE = 0x3A;

std::string interruption_name(const testing::TestParamInfo<InterruptionCase>& info) { return info.param.name; }
void PrintTo(const InterruptionCase& c, std::ostream* os) { *os << c.name; }

// Gives up when the tool has stopped reading for seconds, so that a fault fails the case.
void feed_fifo(int descriptor, const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        pollfd writable{descriptor, POLLOUT, 0};
        ASSERT_GT(poll(&writable, 1, 10000), 0) << "the tool stopped reading its input";
        const ssize_t written = write(descriptor, bytes, std::min<std::size_t>(size, 4096));
        ASSERT_GT(written, 0) << "writing to the fifo failed";
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

class Interrupted : public testing::TestWithParam<InterruptionCase> {};

TEST_P(Interrupted, LeavesNoPartialOutput)
{
    const InterruptionCase& c = GetParam();
    if (kWindowsTool && !c.not_under_wine.empty()) {
        GTEST_SKIP() << c.not_under_wine;
    }
    const bool typed = c.signal == 0;
    const CaseDirectory dir;
    std::vector<Entry> before = c.before;
    before.push_back(fifo("big.sfx"));
    lay_out(dir.work(), before);
    // Opened first, so that the tool's open does not wait for a writer; not inherited, so that
    // closing it ends the tool's input.
    const int feed = open((dir.work() / "big.sfx").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(feed, 0);
    RunningProgram started = start_tool(dir, {"big", "out"}, typed, c.constraints);

    // The first block and more, then a pause in which the tool waits with its output open.
    const std::size_t fed_first = 3 * BLOCK_SIZE;
    feed_fifo(feed, kBigSfx.data(), fed_first);
    // A terminal shows the line among its own control sequences.
    const std::string announcement = typed ? "big.sfx --> out.lzh" : as_printed("big.sfx --> out.lzh\n");
    const bool announced = wait_for_output(started, announcement, 30);
    if (c.output_moved_away) {
        const fs::path output = dir.work() / "out.lzh";
        const auto first_block_written = [&] {
            std::error_code missing;
            return fs::file_size(output, missing) == BLOCK_SIZE - kBigStubSize && !missing;
        };
        ASSERT_TRUE(wait_until(first_block_written, 30)) << "the first block did not reach out.lzh";
        fs::rename(dir.work() / "out.lzh", dir.work() / "moved.lzh");
        write_file(dir.work() / "out.lzh", kOldOutput);
    }
    if (typed) {
        EXPECT_EQ(write(started.output, "\x03", 1), 1);
    } else {
        kill(started.pid, c.signal);
    }
    // An interrupted tool must end with its input still open: on Windows the handler runs on a
    // thread of its own, and the end of the input would let the copy finish first.
    if (c.status == 0) {
        feed_fifo(feed, kBigSfx.data() + fed_first, kBigSfx.size() - fed_first);
        close(feed);
    }
    const Finished run = finish(started);
    if (c.status != 0) {
        close(feed);
    }

    EXPECT_TRUE(announced) << "the --> line did not come while the tool waited";
    if (!typed) {
        EXPECT_EQ(run.out, as_printed("big.sfx --> out.lzh\n"));
    }
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, typed && kWindowsTool ? CONTROL_C_EXIT_LOW_BYTE : c.status);
    std::vector<Entry> after = c.after;
    after.push_back(fifo("big.sfx"));
    expect_exactly(dir.work(), after);
}

std::vector<InterruptionCase> interruption_cases()
{
    const Entry bystander = file("other.lzh", kOldOutput);
    const Entry moved_first_block =
        file("moved.lzh", Bytes(kBigArchive.begin(), kBigArchive.begin() + BLOCK_SIZE - kBigStubSize));
    Constraints hangup_ignored;
    hangup_ignored.ignored_signals = {SIGHUP};
    const std::string no_console = "Wine turns SIGINT into Ctrl-C only for a program with a console: see CtrlCTyped";
    const std::string no_signals =
        "Windows has no such signal: Wine ends the program as TerminateProcess does, and no handler runs";
    return {
        {"ByCtrlC", SIGINT, {bystander}, 128 + SIGINT, {bystander}, {}, no_console},
        {"CtrlCTyped", 0, {bystander}, 128 + SIGINT, {bystander}},
        {"ByTerm", SIGTERM, {bystander}, 128 + SIGTERM, {bystander}, {}, no_signals},
        {"ByTerminalClosed", SIGHUP, {bystander}, 128 + SIGHUP, {bystander}, {}, no_signals},
        {"ByCpuTimeLimit", SIGXCPU, {bystander}, 128 + SIGXCPU, {bystander}, {}, no_signals},
        // It was emptied when the copy began, as a replaced output always is.
        {"ExistingOutputReplaced", 0, {file("out.lzh", kOldOutput)}, 128 + SIGINT, {}},
        {"OutputLinkedToDevice", SIGTERM, {symbolic_link("out.lzh", "/dev/null")}, 128 + SIGTERM,
         {symbolic_link("out.lzh", "/dev/null")}},
        {"HangupIgnoredAtStart", SIGHUP, {bystander}, 0, {bystander, file("out.lzh", kBigArchive)}, hangup_ignored},
        // Only the file the tool opened goes, and only while its name leads to it: the file now
        // under the name stays, and so does the moved one, which the name no longer leads to.
        // (Windows itself would take the moved file, which the tool deletes through its handle;
        // Wine does not see a rename made from Unix.)
        {"OutputMovedAwayAndReplaced", 0, {}, 128 + SIGINT, {file("out.lzh", kOldOutput), moved_first_block}, {}, "",
         true},
    };
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::ValuesIn(interruption_cases()), interruption_name);

// ---- an output that is a FIFO --------------------------------------------------------------

struct FifoOutputCase {
    std::string name;
    int signal;   // sent while the tool waits for the FIFO's reader; 0: none
    bool reader;  // a reader comes once the tool waits (after the signal, if any)
    int status;
    std::string out;
    Constraints constraints = {};
};

std::string fifo_case_name(const testing::TestParamInfo<FifoOutputCase>& info) { return info.param.name; }
void PrintTo(const FifoOutputCase& c, std::ostream* os) { *os << c.name; }

// Reads the FIFO to its end, giving up when no writer has come, or the writer has been quiet, for
// seconds. Opened without waiting, so that a tool that never opens its end cannot hang the test;
// until a writer has come, the FIFO polls as neither readable nor hung up.
Bytes read_fifo(const fs::path& path)
{
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    Bytes got;
    unsigned char buffer[65536];
    for (pollfd readable{reader, POLLIN, 0}; reader >= 0 && poll(&readable, 1, 10000) > 0;) {
        const ssize_t count = read(reader, buffer, sizeof buffer);
        if (count < 0 && errno == EAGAIN) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + count);
    }
    close(reader);
    return got;
}

class FifoOutput : public testing::TestWithParam<FifoOutputCase> {};

// The open of a FIFO waits for its reader, as long as it takes; an interruption ends that wait
// promptly, and nothing is left behind, since the FIFO is no file the tool made.
TEST_P(FifoOutput, WaitsForItsReaderAndCanBeInterrupted)
{
    const FifoOutputCase& c = GetParam();
    if (kWindowsTool) {
        GTEST_SKIP() << "Windows has no FIFO in its file system";
    }
    const CaseDirectory dir;
    lay_out(dir.work(), {file("game.sfx", kGameSfx), fifo("out.lzh")});
    RunningProgram started = start_tool(dir, {"game", "out"}, false, c.constraints);
    ASSERT_TRUE(wait_for_fifo_partner(started.pid, 30)) << "the tool did not come to wait for a reader";
    if (c.signal != 0) {
        kill(started.pid, c.signal);
    }
    const Bytes received = c.reader ? read_fifo(dir.work() / "out.lzh") : Bytes{};
    // An interruption must not wait for a reader that never comes.
    const Finished run = finish(started, std::chrono::seconds(10));

    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(received == (c.reader ? kGameArchive : Bytes{})) << received.size() << " bytes received";
    expect_exactly(dir.work(), {file("game.sfx", kGameSfx), fifo("out.lzh")});
}

std::vector<FifoOutputCase> fifo_output_cases()
{
    Constraints hangup_ignored;
    hangup_ignored.ignored_signals = {SIGHUP};
    const std::string copied = "game.sfx --> out.lzh\n";
    return {
        {"ReaderComesLater", 0, true, 0, copied},
        {"ByCtrlC", SIGINT, false, 128 + SIGINT, ""},
        {"ByTerm", SIGTERM, false, 128 + SIGTERM, ""},
        {"ByTerminalClosed", SIGHUP, false, 128 + SIGHUP, ""},
        {"HangupIgnoredAtStart", SIGHUP, true, 0, copied, hangup_ignored},
    };
}

INSTANTIATE_TEST_SUITE_P(Waits, FifoOutput, testing::ValuesIn(fifo_output_cases()), fifo_case_name);

// ---- in a terminal window -------------------------------------------------------------------

// On Windows a console gets the line as UTF-16, so that it shows right whatever its code page.
TEST(Terminal, ShowsNamesAsTyped)
{
    const CaseDirectory dir;
    const std::vector<Entry> before = {file("ゲーム.sfx", kGameSfx)};
    lay_out(dir.work(), before);
    RunningProgram started = start_tool(dir, {"ゲーム"}, true);
    const Finished run = finish(started);
    EXPECT_EQ(run.status, 0);
    if (kWindowsTool) {
        // Wine's console draws the line with cursor movements in place of the spaces.
        EXPECT_NE(run.out.find("ゲーム.sfx"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("ゲーム.lzh"), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.out, "ゲーム.sfx --> ゲーム.lzh\r\n");  // the terminal turns \n into CR LF
    }
    expect_exactly(dir.work(), {file("ゲーム.sfx", kGameSfx), file("ゲーム.lzh", kGameArchive)});
}

// ---- independent LZH readers on the converted archive -------------------------------------

bool on_path(const std::string& program)
{
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string directory; std::getline(path, directory, ':');) {
        if (access((fs::path(directory) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

struct Reader {
    std::string name;
    std::string program;
    std::string package;
    std::vector<std::string> arguments;  // the archive's name follows
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

const Reader kLhasa{"lhasa", "lha", "lhasa", {"t"}};
const Reader kBsdtar{"bsdtar", "bsdtar", "libarchive-tools", {"-tvf"}};

// Why a reader's test cannot run here, if it cannot.
std::optional<std::string> missing(const Reader& reader)
{
    if (on_path(reader.program)) {
        return std::nullopt;
    }
    return reader.program + " is not installed (Debian package " + reader.package + ")";
}

// Converts the game fixture in a fresh directory, leaving game.lzh there.
void convert_game(const CaseDirectory& dir)
{
    lay_out(dir.work(), {file("game.sfx", kGameSfx)});
    ASSERT_EQ(run_tool(dir, {"game"}).status, 0);
}

// Names in MS-DOS headers may be listed in lower case.
bool contains_name(std::string listing, std::string name)
{
    for (std::string* text : {&listing, &name}) {
        std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::tolower(c); });
    }
    return listing.find(name) != std::string::npos;
}

class RealReaders : public testing::TestWithParam<Reader> {};

TEST_P(RealReaders, ReadConvertedArchiveWholly)
{
    const Reader& reader = GetParam();
    if (const auto why = missing(reader)) {
        GTEST_SKIP() << *why;
    }
    const CaseDirectory dir;
    ASSERT_NO_FATAL_FAILURE(convert_game(dir));

    std::vector<std::string> argv = reader.arguments;
    argv.insert(argv.begin(), reader.program);
    argv.push_back("game.lzh");
    const Finished read = run_program(reader.program, argv, dir.work(), dir.base());
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    for (const Member& m : kGameMembers) {
        EXPECT_TRUE(contains_name(read.out, m.name)) << m.name << " not in:\n" << read.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, RealReaders,
                         testing::Values(kLhasa, kBsdtar),
                         [](const testing::TestParamInfo<Reader>& info) { return info.param.name; });

// The README's first command converts the bundled example.
TEST(RealReaders, BsdtarReadsTheBundledExample)
{
    if (const auto why = missing(kBsdtar)) {
        GTEST_SKIP() << *why;
    }
    const CaseDirectory dir;
    fs::copy_file(LZHSTRIP_EXAMPLE, dir.work() / "hello.sfx");
    const Finished run = run_tool(dir, {"hello"});
    EXPECT_EQ(run.out, as_printed("hello.sfx --> hello.lzh\n"));
    ASSERT_EQ(run.status, 0);
    const Finished read = run_program("bsdtar", {"bsdtar", "-xOf", "hello.lzh"}, dir.work(), dir.base());
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("Hello, world!"), std::string::npos) << read.out;
}

TEST(RealReaders, BsdtarExtractsTheStoredBytes)
{
    if (const auto why = missing(kBsdtar)) {
        GTEST_SKIP() << *why;
    }
    const CaseDirectory dir;
    ASSERT_NO_FATAL_FAILURE(convert_game(dir));
    const Finished read = run_program("bsdtar", {"bsdtar", "-xOf", "game.lzh"}, dir.work(), dir.base());
    EXPECT_EQ(read.status, 0) << read.err;
    std::string stored;
    for (const Member& m : kGameMembers) {
        stored += text_of(m.data);
    }
    EXPECT_TRUE(read.out == stored) << read.out.size() << " bytes extracted, " << stored.size() << " stored";
}

}  // namespace
