// SPDX-License-Identifier: MIT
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
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// The tool's own new file beside the output OUTPUT: "." OUTPUT "." and eight letters or digits.
bool is_own_file_of(const std::string& path, const std::string& output)
{
    const std::string front = "." + output + ".";
    return path.size() == front.size() + 8 && path.starts_with(front) &&
           std::all_of(path.begin() + static_cast<std::ptrdiff_t>(front.size()), path.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The directory holds these entries and, where own_file_allowed, besides them at most the tool's
// own new file for OUTPUT, holding a first part of archive when one is given.
void expect_exactly_but_own_file(const fs::path& root, const std::vector<Entry>& entries, const std::string& output,
                                 bool own_file_allowed, const std::optional<Bytes>& archive)
{
    Tree actual = snapshot(root);
    for (auto it = actual.begin(); it != actual.end();) {
        if (own_file_allowed && is_own_file_of(it->first, output)) {
            EXPECT_TRUE(!archive || text_of(*archive).starts_with(it->second))
                << it->first << " holds " << it->second.size() << " bytes that are no first part of the archive";
            it = actual.erase(it);
        } else if (own_file_allowed && it->first.ends_with(" [mode]") &&
                   is_own_file_of(it->first.substr(0, it->first.size() - 7), output)) {
            it = actual.erase(it);
        } else {
            ++it;
        }
    }
    const Tree expected = expected_tree(entries);
    EXPECT_TRUE(actual == expected) << tree_difference(expected, actual);
}

// Whether the tool's new file has a name beside the output while it copies (a file without a
// name has none), and whether an ending that no handler sees leaves that file behind (on Windows
// it goes with its handle).
bool own_file_named_while_copying(const CaseDirectory& dir)
{
    return kWindowsTool || !kToolMakesUnnamedFiles || !gives_unnamed_files(dir.work());
}
bool own_file_outlives_a_kill(const CaseDirectory& dir) { return !kWindowsTool && own_file_named_while_copying(dir); }

// ---- the fixtures ------------------------------------------------------------------------

const std::vector<Member>& kGameMembers = game_members();
const Bytes kGameArchive = game_archive();
const Bytes kGameSfx = game_sfx();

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

const Bytes kEdgeArchive = edge_archive();
const Bytes kEdgeSfx = edge_sfx();

// Past the first block and one copy chunk: a file size limit stops a write in the middle of the
// copy, and an interruption finds the copy under way.
const Bytes kBigArchive = archive({{"BIG.BIN", pattern(1200000, 15), 1}});
const std::size_t kBigStubSize = 7000;
const Bytes kBigSfx = concat({stub(kBigStubSize), kBigArchive});
// How much of big.sfx an interruption case feeds before it pauses: the first block and more.
const std::size_t kFedFirst = 3 * BLOCK_SIZE;

const Bytes kLevelTwoArchive = archive({{"two.txt", pattern(30000, 16), 2}, {"more.txt", pattern(500, 17), 2}});
const Bytes kLevelThreeArchive = archive({{"three.txt", pattern(30000, 18), 3}});
const Bytes kMixedArchive = archive({{"two.txt", pattern(900, 19), 2},
                                     {"THREE.TXT", pattern(900, 20), 3},
                                     {"ZERO.TXT", pattern(900, 21), 0},
                                     {"ONE.TXT", pattern(900, 22), 1}});
const Bytes kNoCrcArchive = archive({{"atari.txt", pattern(3000, 23), 2, Quirk::NO_HEADER_CRC}});
const Bytes kPastSizeArchive = archive({{"os9.txt", pattern(3000, 24), 2, Quirk::EXTENDED_PAST_SIZE}});

const Bytes kNoHeader = stub(20000);
const Bytes kLateSfx = concat({stub(BLOCK_SIZE), kGameArchive});
const Bytes kOldOutput = pattern(100000, 14);

// out.lzh and then links c1, c2 ... each to the next, count links in all, the last to target.bin.
std::vector<Entry> link_chain(int count, const Bytes& target = kOldOutput)
{
    std::vector<Entry> entries = {file("game.sfx", kGameSfx), file("target.bin", target)};
    for (int i = 1; i < count; ++i) {
        entries.push_back(symbolic_link("c" + std::to_string(i), i + 1 < count ? "c" + std::to_string(i + 1) : "target.bin"));
    }
    entries.push_back(symbolic_link("out.lzh", count > 1 ? "c1" : "target.bin"));
    return entries;
}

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
    std::string err = "";                                   // what it writes to standard error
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
    const std::string already = "This file is already an LHARChive\nNo conversion is nessessary\n";
    // A single name that is the input and the output alike: the suggestion, quoted for the system's
    // shell (a POSIX shell; cmd and PowerShell on Windows), and nothing written.
    const auto both_files = [](const std::string& case_name, const std::string& name, const std::string& posix,
                               const std::optional<std::string>& windows) {
        EndToEndCase c{case_name, {file(name, kGameSfx)}, {name},
                       name + " is both the input and the output; use: {invoked} " + posix + "\n", 1,
                       {file(name, kGameSfx)}};
        if (windows) {
            c.windows_out = name + " is both the input and the output; use: {invoked} " + *windows + "\n";
        } else {
            c.not_under_wine = "a Windows name holds no such character";
        }
        return c;
    };
    const Constraints as_nobody{.unprivileged = true};
    Constraints close_fails;
    close_fails.preloaded_library = FAIL_CLOSE_LIBRARY;
    Constraints signal_in_rename;
    signal_in_rename.preloaded_library = SIGNAL_IN_RENAME_LIBRARY;
    const std::string needs_glibc = "a preloaded library needs glibc";
    const Constraints printed_into_input{.output_appended_to_file = "game.sfx"};
    Constraints streams_closed;
    streams_closed.standard_streams_closed = true;
    // A core file would land in work/ beside the output, where the tree check sees it.
    const Constraints size_limited_with_cores{.file_size_limit = 20000, .core_dumps_allowed = true};
    const Constraints size_limited_mid_copy{.file_size_limit = 600000, .core_dumps_allowed = true};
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
    const fs::perms private_to_group = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    const fs::perms everyone_writes = read_only_file | fs::perms::owner_write | fs::perms::group_write |
                                      fs::perms::others_write;
    const std::string unix_links =
        "Wine shows a Unix symbolic link as the file it leads to; Windows marks a link as a reparse point";
    const std::string unix_descriptors = "Windows has no /dev/stdout or /dev/fd";
    const fs::perms set_id_program = fs::perms::set_uid | fs::perms::set_gid | fs::perms::owner_all |
                                     fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec;
    const fs::perms open_directory = read_only_directory | fs::perms::owner_write | fs::perms::group_write |
                                     fs::perms::others_write;
    const fs::perms sticky_directory = open_directory | fs::perms::sticky_bit;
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
        // Headers of level 2 and 3 are headers: plain, behind a stub, and as each writer lays
        // them out.
        {"PlainLevelTwo", {file("two.sfx", kLevelTwoArchive)}, {"two"}, already, 0, {file("two.sfx", kLevelTwoArchive)}},
        {"PlainLevelThree", {file("three.sfx", kLevelThreeArchive)}, {"three"}, already, 0,
         {file("three.sfx", kLevelThreeArchive)}},
        {"LevelTwoBehindStub", {file("two.sfx", concat({stub(3000), kLevelTwoArchive}))}, {"two"},
         "two.sfx --> two.lzh\n", 0,
         {file("two.sfx", concat({stub(3000), kLevelTwoArchive})), file("two.lzh", kLevelTwoArchive)}},
        {"LevelThreeBehindStub", {file("three.sfx", concat({stub(3000), kLevelThreeArchive}))}, {"three"},
         "three.sfx --> three.lzh\n", 0,
         {file("three.sfx", concat({stub(3000), kLevelThreeArchive})), file("three.lzh", kLevelThreeArchive)}},
        {"MixedLevelsBehindStub", {file("mixed.sfx", concat({stub(700), kMixedArchive}))}, {"mixed"},
         "mixed.sfx --> mixed.lzh\n", 0,
         {file("mixed.sfx", concat({stub(700), kMixedArchive})), file("mixed.lzh", kMixedArchive)}},
        {"LevelTwoWithoutHeaderCrcBehindStub", {file("atari.sfx", concat({stub(60), kNoCrcArchive}))}, {"atari"},
         "atari.sfx --> atari.lzh\n", 0,
         {file("atari.sfx", concat({stub(60), kNoCrcArchive})), file("atari.lzh", kNoCrcArchive)}},
        {"PlainLevelTwoExtendedPastItsSize", {file("os9.sfx", kPastSizeArchive)}, {"os9"}, already, 0,
         {file("os9.sfx", kPastSizeArchive)}},
        {"NoHeader", {file("stub.sfx", kNoHeader)}, {"stub"}, "stub.sfx isn't an LHARChive\n", 1,
         {file("stub.sfx", kNoHeader)}},
        {"HeaderPastTheFirstBlock", {file("late.sfx", kLateSfx)}, {"late"}, "late.sfx isn't an LHARChive\n", 1,
         {file("late.sfx", kLateSfx)}},
        {"MissingInput", {}, {"game"}, "Can't open game.sfx\n", 1, {}},
        {"OutputDirectoryMissing", {game}, {"game", "nowhere/out"}, "Can't open nowhere/out.lzh\n", 1, {game}},
        {"OneNameWithDotIsBothFiles", {file("game.exe", kGameSfx)}, {"game.exe"},
         "game.exe is both the input and the output; use: {invoked} game.exe game\n", 1, {file("game.exe", kGameSfx)}},
        {"OneNameWithDotInDirectoryIsBothFiles", {file("d.1/game", kGameSfx)}, {"d.1/game"},
         "d.1/game is both the input and the output; use: {invoked} d.1/game d.1/game.lzh\n", 1,
         {file("d.1/game", kGameSfx)}},
        both_files("OneNameWithSpaceIsBothFiles", "my game.exe", "'my game.exe' 'my game'",
                   "\"my game.exe\" \"my game\""),
        both_files("SuggestionWithDollar", "a$b.exe", "'a$b.exe' 'a$b'", "\"a`$b.exe\" \"a`$b\""),
        both_files("SuggestionWithBackticks", "a`touch X`.exe", "'a`touch X`.exe' 'a`touch X`'",
                   "\"a``touch X``.exe\" \"a``touch X``\""),
        both_files("SuggestionWithCommandSubstitution", "$(touch X).exe", "'$(touch X).exe' '$(touch X)'",
                   "\"`$(touch X).exe\" \"`$(touch X)\""),
        both_files("SuggestionWithDoubleQuote", "q\"uote.exe", "'q\"uote.exe' 'q\"uote'", std::nullopt),
        both_files("SuggestionWithSingleQuote", "it's.exe", "'it'\\''s.exe' 'it'\\''s'", "\"it's.exe\" \"it's\""),
        both_files("SuggestionWithBackslash", "back\\slash.exe", "'back\\slash.exe' 'back\\slash'", std::nullopt),
        both_files("SuggestionWithBang", "bang!.exe", "'bang!.exe' 'bang!'", "\"bang!.exe\" \"bang!\""),
        both_files("SuggestionWithPercent", "100%.exe", "100%.exe 100%", "\"100%.exe\" \"100%\""),
        both_files("SuggestionWithLeadingDash", "-x.exe", "-x.exe -x", "-x.exe -x"),
        both_files("SuggestionWithNonAsciiAndSpace", "ゲーム 2.exe", "'ゲーム 2.exe' 'ゲーム 2'",
                   "\"ゲーム 2.exe\" \"ゲーム 2\""),
        {"TwoEqualNames", {file("game.exe", kGameSfx)}, {"game.exe", "game.exe"},
         "game.exe and game.exe are the same file; give another output name\n", 1, {file("game.exe", kGameSfx)}},
        {"OutputHardLinkedToInput", {game, hard_link("link.lzh", "game.sfx", kGameSfx)}, {"game", "link"},
         "game.sfx and link.lzh are the same file; give another output name\n", 1, {game, file("link.lzh", kGameSfx)}},
        {"OutputSymbolicLinkToInput", {game, symbolic_link("link.lzh", "game.sfx")}, {"game", "link"},
         "game.sfx and link.lzh are the same file; give another output name\n", 1,
         {game, symbolic_link("link.lzh", "game.sfx")}},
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
        // A copy that fails leaves the earlier output as it was.
        {"FailedCopyKeepsTheEarlierOutput", {file("big.sfx", kBigSfx), file("out.lzh", kOldOutput, private_to_group)},
         {"big", "out"}, "big.sfx --> out.lzh\nCan't write out.lzh\n", 1,
         {file("big.sfx", kBigSfx), file("out.lzh", kOldOutput, private_to_group)}, size_limited_mid_copy, std::nullopt,
         unix_size_limit},
        // The "-->" line meets the closed pipe once the new file is open: SIGPIPE ends the run and
        // takes the new file with it; an existing output keeps its bytes.
        {"OutputReaderGone", {game}, {"game"}, "", 128 + SIGPIPE, {game}, reader_gone, std::nullopt,
         no_broken_pipe_signal},
        {"OutputReaderGoneExistingOutput", {game, file("game.lzh", kOldOutput)}, {"game"}, "", 128 + SIGPIPE,
         {game, file("game.lzh", kOldOutput)}, reader_gone, std::nullopt, no_broken_pipe_signal},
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
        // A link stays a link: the file it leads to gets the archive, put in place beside that
        // file, or keeps what it held when the copy fails.
        {"OutputLinkedToFileBeyondFileSizeLimit",
         {game, file("target.bin", kOldOutput), symbolic_link("out.lzh", "target.bin")}, {"game", "out"}, cant_write, 1,
         {game, file("target.bin", kOldOutput), symbolic_link("out.lzh", "target.bin")},
         Constraints{.file_size_limit = 20000}, std::nullopt, unix_links},
        {"OutputLinkedToFileInAnotherDirectory",
         {game, file("sub/target.bin", kOldOutput, private_to_group), symbolic_link("out.lzh", "sub/target.bin")},
         {"game", "out"}, "game.sfx --> out.lzh\n", 0,
         {game, file("sub/target.bin", kGameArchive, private_to_group), symbolic_link("out.lzh", "sub/target.bin")}, {},
         std::nullopt, unix_links},
        {"OutputLinkLeadingNowhere", {game, symbolic_link("out.lzh", "made.bin")}, {"game", "out"},
         "game.sfx --> out.lzh\n", 0, {game, file("made.bin", kGameArchive), symbolic_link("out.lzh", "made.bin")}, {},
         std::nullopt, unix_links},
        // The name given gets the new archive; the output's other names keep the earlier one.
        {"OutputWithAnotherHardLink", {game, file("out.lzh", kOldOutput), hard_link("other.lzh", "out.lzh", kOldOutput)},
         {"game", "out"}, "game.sfx --> out.lzh\n", 0,
         {game, file("out.lzh", kGameArchive), file("other.lzh", kOldOutput)}},
        {"ExistingOutputKeepsItsPermissions", {game, file("out.lzh", kOldOutput, private_to_group)}, {"game", "out"},
         "game.sfx --> out.lzh\n", 0, {game, file("out.lzh", kGameArchive, private_to_group)}, {}, std::nullopt,
         "Wine keeps no Unix permission bits of its own"},
        {"ExistingOutputKeepsItsSetIdBits", {game, file("out.lzh", kOldOutput, set_id_program)}, {"game", "out"},
         "game.sfx --> out.lzh\n", 0, {game, file("out.lzh", kGameArchive, set_id_program)}, {}, std::nullopt,
         "Wine keeps no Unix permission bits of its own"},
        {"OutputCloseFails", {game}, {"game", "out"}, cant_write, 1, {game}, close_fails, std::nullopt, "",
         close_fails.preloaded_library.empty() ? needs_glibc : ""},
        // A signal that lands while the archive is renamed over the earlier output waits until
        // the rename is done: the whole archive stands under the name, nothing beside it.
        {"SignalDuringTheFinalRename", {game, file("out.lzh", kOldOutput)}, {"game", "out"},
         "game.sfx --> out.lzh\n", 128 + SIGTERM, {game, file("out.lzh", kGameArchive)}, signal_in_rename, std::nullopt, "",
         signal_in_rename.preloaded_library.empty() ? needs_glibc : ""},
        // Standard output appended to the input itself: the messages go to standard error, and
        // the input keeps its bytes.
        {"RefusalKeptOutOfTheInputThatIsStandardOutput", {game}, {"game", "/dev/./stdout"}, "", 1, {game},
         printed_into_input, std::nullopt, unix_descriptors, "",
         "game.sfx and /dev/./stdout are the same file; give another output name\n"},
        {"MessagesKeptOutOfTheInputThatIsStandardOutput", {game}, {"game", "out"}, "", 0,
         {game, file("out.lzh", kGameArchive)}, printed_into_input, std::nullopt, "", "", "game.sfx --> out.lzh\n"},
        // Else the files the tool opens would take descriptors 0 and 1, and the "-->" line
        // would go into the archive.
        {"StandardStreamsClosedAtStart", {game}, {"game", "out"}, "", 0, {game, file("out.lzh", kGameArchive)},
         streams_closed, std::nullopt,
         "Wine's own files take Unix descriptors 0 and 1 then; a Windows program has no descriptors to inherit"},
        {"OutputDirectoryNotWritable", {game, directory("locked", read_only_directory)}, {"game", "locked/out"},
         "Can't open locked/out.lzh\n", 1, {game, directory("locked")}, as_nobody},
        {"ExistingOutputReadOnly", {game, file("out.lzh", kOldOutput, read_only_file)}, {"game", "out"},
         "Can't open out.lzh\n", 1, {game, file("out.lzh", kOldOutput, read_only_file)}, as_nobody},
        // A directory that takes no new file, with an output in it that may be written: the output
        // is written in place. A failed copy then leaves what was written, since a directory that
        // takes no new file lets no file go either.
        {"OutputWrittenInPlaceInLockedDirectory",
         {game, file("locked/out.lzh", kOldOutput, everyone_writes), directory("locked", read_only_directory)},
         {"game", "locked/out"}, "game.sfx --> locked/out.lzh\n", 0,
         {game, directory("locked"), file("locked/out.lzh", kGameArchive, everyone_writes)}, as_nobody},
        {"OutputInLockedDirectoryBeyondFileSizeLimit",
         {game, file("locked/out.lzh", kOldOutput, everyone_writes), directory("locked", read_only_directory)},
         {"game", "locked/out"}, "game.sfx --> locked/out.lzh\nCan't write locked/out.lzh\n", 1,
         {game, directory("locked"),
          file("locked/out.lzh", Bytes(kGameArchive.begin(), kGameArchive.begin() + 20000), everyone_writes)},
         Constraints{.file_size_limit = 20000, .unprivileged = true}, std::nullopt, unix_size_limit},

        // The kernel follows the output's links, as for `cat >`: a loop and a chain longer than
        // it follows are refused before anything is made, and every link stays as it was.
        {"OutputLinkLoop", {game, symbolic_link("loop.lzh", "loop.lzh")}, {"game", "loop"}, "Can't open loop.lzh\n", 1,
         {game, symbolic_link("loop.lzh", "loop.lzh")}, {}, std::nullopt, unix_links},
        {"OutputLinkChainLongerThanTheKernelFollows", link_chain(41), {"game", "out"}, "Can't open out.lzh\n", 1,
         link_chain(41), {}, std::nullopt, unix_links},
        {"OutputLinkChainAsLongAsTheKernelFollows", link_chain(40), {"game", "out"}, "game.sfx --> out.lzh\n", 0,
         link_chain(40, kGameArchive), {}, std::nullopt, unix_links},
        // A name that passes through a descriptor link is that descriptor: standard output, a file
        // here, gets the line and then the archive, appended where it appends; nothing replaces it.
        {"OutputIsStandardOutputThroughItsLink", {game}, {"game", "/dev/./stdout"},
         "game.sfx --> /dev/./stdout\n" + text_of(kGameArchive), 0, {game}, {}, std::nullopt, unix_descriptors},
        {"OutputIsStandardOutputAppending", {game}, {"game", "/dev/./fd/1"},
         "line one\ngame.sfx --> /dev/./fd/1\n" + text_of(kGameArchive), 0, {game},
         Constraints{.output_appended_to = "line one\n"}, std::nullopt, unix_descriptors},
        // Settled before the copy: a name too long for a directory entry is "Can't open" at once,
        // and an output of another user's in a sticky directory, which only its owner may
        // replace, is written in place, as cp writes it.
        {"OutputNameTooLong", {game}, {"game", std::string(252, 'n')}, "Can't open " + std::string(252, 'n') + ".lzh\n",
         1, {game}},
        {"OthersOutputInStickyDirectoryWrittenInPlace",
         {game, file("shared/out.lzh", kOldOutput, everyone_writes), directory("shared", sticky_directory)},
         {"game", "shared/out"}, "game.sfx --> shared/out.lzh\n", 0,
         {game, directory("shared"), file("shared/out.lzh", kGameArchive, everyone_writes)}, as_nobody},
        {"ExistingOutputReadOnlyInWritableDirectory",
         {game, file("open/out.lzh", kOldOutput, read_only_file), directory("open", open_directory)},
         {"game", "open/out"}, "Can't open open/out.lzh\n", 1,
         {game, directory("open"), file("open/out.lzh", kOldOutput, read_only_file)}, as_nobody},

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
        both_files("NonAsciiNameIsBothFiles", "ゲーム.exe", "'ゲーム.exe' 'ゲーム'", "\"ゲーム.exe\" \"ゲーム\""),
        {"NonAsciiNameIsNoArchive", {file("スタブ.sfx", kNoHeader)}, {"スタブ"}, "スタブ.sfx isn't an LHARChive\n", 1,
         {file("スタブ.sfx", kNoHeader)}},
        {"UsageFromNonAsciiDirectory", {}, {}, usage, 1, {}, Constraints{.tool_directory = "ツール"}},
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
    EXPECT_EQ(run.err, as_printed(c.err));
    EXPECT_EQ(run.status, c.status);
    expect_exactly(dir.work(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, testing::ValuesIn(end_to_end_cases()), case_name);

// ---- the existing output's owner and group -------------------------------------------------

struct OwnershipCase {
    std::string name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool unprivileged;  // run as nobody, with the supplementary group if one is given
    std::optional<gid_t> supplementary_group;
    uid_t owner_after;
    gid_t group_after;
    mode_t mode_after;
};

std::string ownership_name(const testing::TestParamInfo<OwnershipCase>& info) { return info.param.name; }
void PrintTo(const OwnershipCase& c, std::ostream* os) { *os << c.name; }

class Ownership : public testing::TestWithParam<OwnershipCase> {};

// The archive replaces an existing output in a directory that anyone may write: it gets the
// output's owner and group where the user may set them, and where it cannot get both, its bits
// open it to no one the existing output was closed to.
TEST_P(Ownership, OfTheExistingOutputPassesToTheArchiveNeverMoreOpen)
{
    const OwnershipCase& c = GetParam();
    if (geteuid() != 0 || kWindowsTool) {
        GTEST_SKIP() << "only root may lay out a file of another user's; Wine keeps no Unix owner of its own";
    }
    const CaseDirectory dir;
    lay_out(dir.work(), {file("game.sfx", kGameSfx), directory("open", fs::perms::all), file("open/out.lzh", kOldOutput)});
    const std::string output = (dir.work() / "open/out.lzh").string();
    ASSERT_EQ(chown(output.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(output.c_str(), c.mode), 0);
    const Finished run = run_tool(dir, {"game", "open/out"},
                                  Constraints{.unprivileged = c.unprivileged, .supplementary_group = c.supplementary_group});
    EXPECT_EQ(run.out, "game.sfx --> open/out.lzh\n");
    EXPECT_EQ(run.status, 0);
    struct stat status {};
    ASSERT_EQ(stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.owner_after);
    EXPECT_EQ(status.st_gid, c.group_after);
    EXPECT_EQ(status.st_mode & 07777, c.mode_after) << std::oct << (status.st_mode & 07777) << " for " << c.mode_after;
    EXPECT_EQ(read_file(output), text_of(kGameArchive));
}

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;
constexpr gid_t BIN = 2;
constexpr gid_t USERS = 100;

INSTANTIATE_TEST_SUITE_P(
    ExistingOutput, Ownership,
    testing::Values(
        // Root may give the file to anyone.
        OwnershipCase{"KeptByRoot", NOBODY, NOGROUP, 0640, false, std::nullopt, NOBODY, NOGROUP, 0640},
        // The user's own file: a write by other than root clears the set-id bits, set after.
        OwnershipCase{"SetIdBitsKeptWithTheOwner", NOBODY, NOGROUP, 06777, true, std::nullopt, NOBODY, NOGROUP, 06777},
        // The group is kept where the user belongs to it.
        OwnershipCase{"GroupKeptWhereTheOwnerCannotBe", 0, USERS, 0666, true, USERS, NOBODY, USERS, 0666},
        // A set-id bit goes with the owner or group it named, as cp -a drops them.
        OwnershipCase{"SetIdBitsGoWithTheOwnerAndGroup", 0, 0, 06777, true, std::nullopt, NOBODY, NOGROUP, 0777},
        // The user's own group in place of bin: neither it nor bin's members, now others, may read.
        OwnershipCase{"GroupNotKeptGetsNoGroupBits", NOBODY, BIN, 0640, true, std::nullopt, NOBODY, NOGROUP, 0600},
        OwnershipCase{"GroupNotKeptOpensNothingToItsMembers", NOBODY, BIN, 0604, true, std::nullopt, NOBODY, NOGROUP,
                      0600},
        // Root, the old owner, is now one of the others: they get no more than root's bits gave.
        OwnershipCase{"OwnerNotKeptOpensNothingToTheOldOwner", 0, USERS, 0266, true, USERS, NOBODY, USERS, 0222}),
    ownership_name);

// Sets a sysctl for one test and puts back what it was.
class SysctlForTheTest {
public:
    SysctlForTheTest(std::string path, const std::string& value) : path_(std::move(path))
    {
        std::error_code missing;
        if (!fs::exists(path_, missing)) {
            return;
        }
        earlier_ = read_file(path_);
        write_file(path_, Bytes(value.begin(), value.end()));
        set_ = read_file(path_) == value + "\n";
    }
    ~SysctlForTheTest()
    {
        if (!earlier_.empty()) {
            write_file(path_, Bytes(earlier_.begin(), earlier_.end()));
        }
    }
    SysctlForTheTest(const SysctlForTheTest&) = delete;
    SysctlForTheTest& operator=(const SysctlForTheTest&) = delete;
    bool set() const { return set_; }

private:
    std::string path_;
    std::string earlier_;
    bool set_ = false;
};

// fs.protected_symlinks=1, set for this test and put back after it: the kernel refuses to
// follow another user's link in a sticky directory that is not that user's, for root too, and
// the tool says "Can't open" and touches nothing, neither the file the link leads to nor, for a
// link that leads nowhere, the file it names.
TEST(ProtectedLinks, AreNotFollowedWhereTheKernelRefuses)
{
    if (kWindowsTool) {
        GTEST_SKIP() << "a Linux kernel's rule for links, which the Windows tool under Wine does not meet";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to set the sysctl and to lay out another user's link";
    }
    const SysctlForTheTest protected_links("/proc/sys/fs/protected_symlinks", "1");
    if (!protected_links.set()) {
        GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    }
    for (const bool leads_somewhere : {true, false}) {
        SCOPED_TRACE(leads_somewhere ? "to a file" : "to nothing");
        const CaseDirectory dir;
        std::vector<Entry> before = {file("game.sfx", kGameSfx), directory("shared", fs::perms::all | fs::perms::sticky_bit)};
        if (leads_somewhere) {
            before.push_back(file("victim.bin", kOldOutput));
        }
        const std::string target = (dir.work() / "victim.bin").string();
        before.push_back(symbolic_link("shared/out.lzh", target));
        lay_out(dir.work(), before);
        constexpr uid_t NOBODY = 65534;
        ASSERT_EQ(lchown((dir.work() / "shared/out.lzh").c_str(), NOBODY, NOBODY), 0);
        const Finished run = run_tool(dir, {"game", "shared/out"});
        EXPECT_EQ(run.out, "Can't open shared/out.lzh\n");
        EXPECT_EQ(run.status, 1);
        expect_exactly(dir.work(), before);
    }
}

// Standard output a pipe, named through its link: the archive goes down the pipe after the line.
TEST(DescriptorLinks, StandardOutputAPipeGetsTheArchive)
{
    if (kWindowsTool) {
        GTEST_SKIP() << "Windows has no /dev/stdout";
    }
    const CaseDirectory dir;
    lay_out(dir.work(), {file("game.sfx", kGameSfx)});
    const std::unique_ptr<RunningProgram> started = start_tool(dir, {"game", "/dev/./stdout"}, false);
    const Finished run = finish(*started);
    EXPECT_EQ(run.out, "game.sfx --> /dev/./stdout\n" + text_of(kGameArchive));
    EXPECT_EQ(run.status, 0);
    expect_exactly(dir.work(), {file("game.sfx", kGameSfx)});
}

// A name that leads to a file of which no name can be read back is "Can't open" at once, as
// nothing could be put in the file's place: a descriptor of another process (the test's own),
// open on a deleted file or on a memfd, named through /proc.
TEST(UnsettledNames, ADescriptorOfAnotherProcessIsRefusedAtOnce)
{
    if (kWindowsTool) {
        GTEST_SKIP() << "Windows has no /proc";
    }
    const CaseDirectory dir;
    lay_out(dir.work(), {file("game.sfx", kGameSfx)});
    const std::string gone = (dir.base() / "gone.txt").string();
    const int deleted = open(gone.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(deleted, 0);
    ASSERT_EQ(unlink(gone.c_str()), 0);
    const int memory = memfd_create("lzhstrip-test", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    for (const int descriptor : {deleted, memory}) {
        const std::string name = "/proc/" + std::to_string(getpid()) + "/fd/./" + std::to_string(descriptor);
        SCOPED_TRACE(name);
        const Finished run = run_tool(dir, {"game", name});
        EXPECT_EQ(run.out, "Can't open " + name + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1);
        struct stat status {};
        ASSERT_EQ(fstat(descriptor, &status), 0);
        EXPECT_EQ(status.st_size, 0);
    }
    close(deleted);
    close(memory);
    expect_exactly(dir.work(), {file("game.sfx", kGameSfx)});
}

// A link as the output in a directory whose path is longer than PATH_MAX (22 directories of 200
// characters, reached through two links of half the depth each), where no name of the file it
// leads to can be read back: "Can't open" at once. The file it leads to keeps its bytes, and a
// file that the kernel made through a link leading nowhere is left at most as `cat >` leaves it.
TEST(UnsettledNames, ALinkPastTheLongestPathIsRefusedAtOnce)
{
    if (kWindowsTool) {
        GTEST_SKIP() << "Wine shows a Unix symbolic link as the file it leads to";
    }
    const CaseDirectory dir;
    lay_out(dir.work(), {file("game.sfx", kGameSfx)});
    const std::string level(200, 'd');
    std::string half_path = level;
    for (int i = 1; i < 11; ++i) {
        half_path += "/" + level;
    }
    const int base = open(dir.base().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    ASSERT_EQ(mkdirat(base, "tree", 0755), 0);
    int at = openat(base, "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; depth < 22 && at >= 0; ++depth) {
        ASSERT_EQ(mkdirat(at, level.c_str(), 0755), 0);
        if (depth == 11) {
            ASSERT_EQ(symlinkat(half_path.c_str(), at, "deeper"), 0);
        }
        const int next = openat(at, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = next;
    }
    ASSERT_GE(at, 0);
    const int deepest = at;
    const int old = openat(deepest, "target.lzh", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(write(old, "old", 3), 3);
    close(old);
    ASSERT_EQ(symlinkat("target.lzh", deepest, "link.lzh"), 0);
    ASSERT_EQ(symlinkat("newtarget.lzh", deepest, "dang.lzh"), 0);
    // work/deep leads 11 levels down, and deep/deeper the 11 more.
    fs::create_symlink(dir.base() / "tree" / half_path, dir.work() / "deep");
    const std::string down = "deep/deeper/";
    struct stat reached {};
    ASSERT_EQ(stat((dir.work() / down / "target.lzh").c_str(), &reached), 0) << "the deepest directory";

    for (const std::string output : {"link.lzh", "dang.lzh"}) {
        SCOPED_TRACE(output);
        const Finished run = run_tool(dir, {"game", down + output});
        EXPECT_EQ(run.out, "Can't open " + down + output + "\n");
        EXPECT_EQ(run.status, 1);
    }
    char held[8] = {};
    const int target = openat(deepest, "target.lzh", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(read(target, held, sizeof held), 3);
    close(target);
    EXPECT_EQ(std::string(held), "old");
    struct stat made {};
    if (fstatat(deepest, "newtarget.lzh", &made, AT_SYMLINK_NOFOLLOW) == 0) {
        EXPECT_EQ(made.st_size, 0);
        EXPECT_EQ(static_cast<fs::perms>(made.st_mode & 07777), created_file_permissions())
            << "mode " << std::oct << (made.st_mode & 07777);
    }
    close(deepest);
    close(base);
    fs::remove(dir.work() / "deep");
    EXPECT_EQ(run_program("rm", {"rm", "-rf", (dir.base() / "tree").string()}, dir.base(), dir.base()).status, 0);
    expect_exactly(dir.work(), {file("game.sfx", kGameSfx)});
}

// Bind-mounts a new file made from the template over work/out.lzh, runs the tool on it, and
// checks that the mounted file got the archive and nothing else changed.
void expect_mounted_output_written_in_place(const CaseDirectory& dir, std::string source_template)
{
    lay_out(dir.work(), {file("game.sfx", kGameSfx), file("out.lzh", kOldOutput)});
    char* const source_name = source_template.data();
    const int source = mkstemp(source_name);
    ASSERT_GE(source, 0);
    close(source);
    write_file(source_name, kOldOutput);
    const std::string mounted = (dir.work() / "out.lzh").string();
    const Finished mount = run_program("mount", {"mount", "--bind", source_name, mounted}, dir.base(), dir.base());
    if (mount.status != 0) {
        fs::remove(source_name);
        GTEST_SKIP() << "no bind mount here: " << mount.err;
    }
    const Finished run = run_tool(dir, {"game", "out"});
    const std::string through_mount = read_file(mounted);
    const Finished unmount = run_program("umount", {"umount", mounted}, dir.base(), dir.base());
    const std::string source_bytes = read_file(source_name);
    fs::remove(source_name);
    EXPECT_EQ(unmount.status, 0) << unmount.err;
    EXPECT_EQ(run.out, "game.sfx --> out.lzh\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(through_mount == text_of(kGameArchive)) << through_mount.size() << " bytes under the name";
    EXPECT_TRUE(source_bytes == text_of(kGameArchive)) << source_bytes.size() << " bytes in the mounted file";
    expect_exactly(dir.work(), {file("game.sfx", kGameSfx), file("out.lzh", kOldOutput)});
}

// A file bind-mounted over the output's name cannot be replaced by a rename: it is written in
// place, as cp writes it, and nothing else is made. The mount is made for the test, from a file
// on /dev/shm (another file system than the test's, or the same one where the test runs on
// /dev/shm too) and from one beside the test's directory, on its own file system, where only the
// mount point tells it; and taken away after it.
TEST(MountedOutput, IsWrittenInPlace)
{
    if (kWindowsTool) {
        GTEST_SKIP() << "a Linux mount, which the Windows tool under Wine does not meet";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to mount";
    }
    for (const bool own_file_system : {false, true}) {
        const CaseDirectory dir;
        SCOPED_TRACE((own_file_system ? "from its own file system; " : "from /dev/shm; ") +
                     ("the test directory is on " + file_system_of(dir.work())));
        expect_mounted_output_written_in_place(
            dir, own_file_system ? (dir.base() / "mounted-XXXXXX").string() : "/dev/shm/lzhstrip-mounted-XXXXXX");
    }
}


// A directory made append-only (chattr +a) for the test and made ordinary again after it: it
// takes new names but lets none go, so no rename can replace the output there. The output is
// written under its own name, as cp writes it, and nothing else is left.
TEST(AppendOnlyDirectory, TakesTheArchiveUnderTheOutputsName)
{
    if (kWindowsTool) {
        GTEST_SKIP() << "a Linux file attribute, which the Windows tool under Wine does not meet";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make a directory append-only";
    }
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "an earlier output" : "no earlier output");
        const CaseDirectory dir;
        std::vector<Entry> before = {file("game.sfx", kGameSfx), directory("log")};
        if (earlier) {
            before.push_back(file("log/out.lzh", kOldOutput));
        }
        lay_out(dir.work(), before);
        const std::string locked = (dir.work() / "log").string();
        if (run_program("chattr", {"chattr", "+a", locked}, dir.base(), dir.base()).status != 0) {
            GTEST_SKIP() << "this file system has no append-only flag (" << file_system_of(dir.work()) << ")";
        }
        struct Unlock {
            const CaseDirectory& dir;
            std::string path;
            ~Unlock() { run_program("chattr", {"chattr", "-a", path}, dir.base(), dir.base()); }
        } unlock{dir, locked};
        const Finished run = run_tool(dir, {"game", "log/out"});
        EXPECT_EQ(run.out, "game.sfx --> log/out.lzh\n");
        EXPECT_EQ(run.status, 0);
        expect_exactly(dir.work(), {file("game.sfx", kGameSfx), directory("log"), file("log/out.lzh", kGameArchive)});
    }
}

// ---- access lists and extended attributes ---------------------------------------------------

bool on_path(const std::string& program);

struct AttributeCase {
    std::string name;
    std::vector<std::vector<std::string>> before;  // commands run in work/ after the layout
    std::string file;                              // whose ACL and attributes are compared
};

void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

// The ACL (getfacl) and the user attributes (getfattr) of a file, as those tools list them.
std::string access_of(const CaseDirectory& dir, const std::string& name)
{
    const Finished acl = run_program("getfacl", {"getfacl", "--omit-header", "--numeric", name}, dir.work(), dir.base());
    const Finished attributes =
        run_program("getfattr", {"getfattr", "--dump", "--match=^user\\.", name}, dir.work(), dir.base());
    return acl.out + attributes.out;
}

class Attributes : public testing::TestWithParam<AttributeCase> {};

// The new archive is open to exactly whom the existing output was, as after cp -a, and carries
// its user attributes; an ACL of the directory's default does not come with it.
TEST_P(Attributes, OfTheExistingOutputPassToTheArchive)
{
    const AttributeCase& c = GetParam();
    if (kWindowsTool) {
        GTEST_SKIP() << "Wine keeps no Unix ACL of its own";
    }
    if (!on_path("setfacl") || !on_path("setfattr")) {
        GTEST_SKIP() << "setfacl and setfattr are not installed (Debian packages acl and attr)";
    }
    const CaseDirectory dir;
    lay_out(dir.work(), {file("game.sfx", kGameSfx), directory("d"), file(c.file, kOldOutput)});
    for (const std::vector<std::string>& command : c.before) {
        const Finished set = run_program(command.front(), command, dir.work(), dir.base());
        if (set.status != 0) {
            GTEST_SKIP() << command.front() << " failed here: " << set.err;
        }
    }
    const std::string before = access_of(dir, c.file);
    const std::string output = c.file.substr(0, c.file.size() - 4);
    const Finished run = run_tool(dir, {"game", output});
    EXPECT_EQ(run.out, "game.sfx --> " + c.file + "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(access_of(dir, c.file), before);
    EXPECT_EQ(read_file(dir.work() / c.file), text_of(kGameArchive));
}

INSTANTIATE_TEST_SUITE_P(
    AccessLists, Attributes,
    testing::Values(
        AttributeCase{"NamedUserWithGroupReadOnly",
                      {{"chmod", "640", "out.lzh"}, {"setfacl", "-m", "u:nobody:rw-", "out.lzh"}}, "out.lzh"},
        AttributeCase{"NoneInDirectoryWithDefault",
                      {{"setfacl", "-d", "-m", "u:nobody:r--", "d"}, {"chmod", "640", "d/out.lzh"}}, "d/out.lzh"},
        AttributeCase{"OtherThanTheDirectorysDefault",
                      {{"setfacl", "-d", "-m", "u:nobody:rwx", "d"}, {"setfacl", "-m", "u:daemon:r--", "d/out.lzh"}},
                      "d/out.lzh"},
        AttributeCase{"UserAttributes",
                      {{"setfattr", "-n", "user.origin", "-v", "downloaded", "out.lzh"},
                       {"setfattr", "-n", "user.empty", "out.lzh"}},
                      "out.lzh"}),
    [](const testing::TestParamInfo<AttributeCase>& info) { return info.param.name; });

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
        EXPECT_EQ(run.out, as_printed("game.exe and " + output + " are the same file; give another output name\n"));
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
    // Before the interruption, once the first block is out, the tool's own named file is moved
    // to moved.lzh and another file put under its name: a file, or a link to moved.lzh.
    bool own_file_moved_away = false;
    bool replaced_by_link = false;
    std::optional<std::vector<Entry>> while_copying = std::nullopt;  // besides the input, if not before
    // What the tool's own named file is named after: the output, or the file a link as the output
    // leads to, in whose directory it is made.
    std::string own_file_of = "out.lzh";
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

// The input big.sfx as a FIFO that the test feeds: opened first, so that the tool's open does
// not wait for a writer; not inherited, so that closing it ends the tool's input.
int open_feed(const CaseDirectory& dir)
{
    const int feed = open((dir.work() / "big.sfx").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    EXPECT_GE(feed, 0);
    return feed;
}

// The first block and more, then a pause in which the tool waits with its new file open; true
// once the tool has said that the copy began.
bool feed_first_blocks(int feed, RunningProgram& tool, bool typed)
{
    feed_fifo(feed, kBigSfx.data(), kFedFirst);
    // A terminal shows the line among its own control sequences.
    return wait_for_output(tool, typed ? "big.sfx --> out.lzh" : as_printed("big.sfx --> out.lzh\n"), 30);
}

// The names in dir that are the tool's own new file for out.lzh.
std::vector<std::string> own_files(const CaseDirectory& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.work())) {
        if (is_own_file_of(entry.path().filename().string(), "out.lzh")) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

class Interrupted : public testing::TestWithParam<InterruptionCase> {};

TEST_P(Interrupted, LeavesTheOutputsNameAsItWas)
{
    const InterruptionCase& c = GetParam();
    if (kWindowsTool && !c.not_under_wine.empty()) {
        GTEST_SKIP() << c.not_under_wine;
    }
    const bool crash = c.signal == SIGSEGV || c.signal == SIGBUS || c.signal == SIGFPE;
    if (crash && LZHSTRIP_TOOL_SANITIZED && kLauncher.empty()) {
        GTEST_SKIP() << "the sanitizer's own handler takes a crash's signal in this build of the tool";
    }
    const bool typed = c.signal == 0;
    const CaseDirectory dir;
    SCOPED_TRACE("the test directory is on " + file_system_of(dir.work()));
    if (c.own_file_moved_away && !own_file_named_while_copying(dir)) {
        GTEST_SKIP() << "the tool's new file has no name here that could be moved";
    }
    std::vector<Entry> before = c.before;
    before.push_back(fifo("big.sfx"));
    lay_out(dir.work(), before);
    const int feed = open_feed(dir);
    ASSERT_GE(feed, 0);
    const std::unique_ptr<RunningProgram> started = start_tool(dir, {"big", "out"}, typed, c.constraints);
    const bool announced = feed_first_blocks(feed, *started, typed);

    // While it copies, the output's name holds what it held, and a reader sees that.
    std::vector<Entry> copying = c.while_copying.value_or(c.before);
    copying.push_back(fifo("big.sfx"));
    expect_exactly_but_own_file(dir.work(), copying, c.own_file_of, own_file_named_while_copying(dir), kBigArchive);
    std::vector<Entry> after = c.after;
    if (c.own_file_moved_away) {
        const Bytes first_block(kBigArchive.begin(), kBigArchive.begin() + BLOCK_SIZE - kBigStubSize);
        std::string own;
        const auto first_block_written = [&] {
            const std::vector<std::string> names = own_files(dir);
            own = names.size() == 1 ? names.front() : "";
            std::error_code missing;
            return !own.empty() && fs::file_size(dir.work() / own, missing) == first_block.size() && !missing;
        };
        ASSERT_TRUE(wait_until(first_block_written, 30)) << "the first block did not reach the tool's own file";
        fs::rename(dir.work() / own, dir.work() / "moved.lzh");
        if (c.replaced_by_link) {
            fs::create_symlink("moved.lzh", dir.work() / own);
            after.push_back(symbolic_link(own, "moved.lzh"));
        } else {
            write_file(dir.work() / own, kOldOutput);
            after.push_back(file(own, kOldOutput));
        }
        after.push_back(file("moved.lzh", first_block));
    }
    if (typed) {
        EXPECT_EQ(write(started->output, "\x03", 1), 1);
    } else {
        kill(started->pid, c.signal);
    }
    // An interrupted tool must end with its input still open: on Windows the handler runs on a
    // thread of its own, and the end of the input would let the copy finish first.
    if (c.status == 0) {
        feed_fifo(feed, kBigSfx.data() + kFedFirst, kBigSfx.size() - kFedFirst);
        close(feed);
    }
    const Finished run = finish(*started);
    if (c.status != 0) {
        close(feed);
    }

    EXPECT_TRUE(announced) << "the --> line did not come while the tool waited";
    if (!typed) {
        EXPECT_EQ(run.out, as_printed("big.sfx --> out.lzh\n"));
    }
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, typed && kWindowsTool ? CONTROL_C_EXIT_LOW_BYTE : c.status);
    after.push_back(fifo("big.sfx"));
    // No handler sees SIGKILL: there the tool's own file stays if it has a name.
    expect_exactly_but_own_file(dir.work(), after, c.own_file_of, c.signal == SIGKILL && own_file_outlives_a_kill(dir),
                                kBigArchive);
}

std::vector<InterruptionCase> interruption_cases()
{
    const Entry bystander = file("other.lzh", kOldOutput);
    const Entry earlier = file("out.lzh", kOldOutput);
    Constraints hangup_ignored;
    hangup_ignored.ignored_signals = {SIGHUP};
    const std::string no_console = "Wine turns SIGINT into Ctrl-C only for a program with a console: see CtrlCTyped";
    const std::string unix_links = "Wine shows a Unix symbolic link as the file it leads to";
    const std::vector<Entry> made_through_link = {symbolic_link("out.lzh", "made.bin"), file("made.bin", {})};
    const std::string no_signals =
        "Windows has no such signal: Wine ends the program as TerminateProcess does, and no handler runs";
    return {
        {"ByCtrlC", SIGINT, {bystander}, 128 + SIGINT, {bystander}, {}, no_console},
        {"CtrlCTyped", 0, {bystander}, 128 + SIGINT, {bystander}},
        {"ByTerm", SIGTERM, {bystander}, 128 + SIGTERM, {bystander}, {}, no_signals},
        {"ByTerminalClosed", SIGHUP, {bystander}, 128 + SIGHUP, {bystander}, {}, no_signals},
        {"ByCpuTimeLimit", SIGXCPU, {bystander}, 128 + SIGXCPU, {bystander}, {}, no_signals},
        {"ByCtrlBackslash", SIGQUIT, {bystander}, 128 + SIGQUIT, {bystander}, {}, no_signals},
        {"ByAlarm", SIGALRM, {bystander}, 128 + SIGALRM, {bystander}, {}, no_signals},
        {"ByVirtualTimer", SIGVTALRM, {bystander}, 128 + SIGVTALRM, {bystander}, {}, no_signals},
        {"ByProfilingTimer", SIGPROF, {bystander}, 128 + SIGPROF, {bystander}, {}, no_signals},
        {"ByUserSignal1", SIGUSR1, {bystander}, 128 + SIGUSR1, {bystander}, {}, no_signals},
        {"ByUserSignal2", SIGUSR2, {bystander}, 128 + SIGUSR2, {bystander}, {}, no_signals},
        {"ExistingOutputKept", 0, {earlier}, 128 + SIGINT, {earlier}},
        {"ExistingOutputKeptByTerm", SIGTERM, {earlier}, 128 + SIGTERM, {earlier}, {}, no_signals},
        // No handler runs: what is left is what the file system keeps of an ended process.
        {"ByKill", SIGKILL, {}, 128 + SIGKILL, {}},
        {"ByKillExistingOutput", SIGKILL, {earlier}, 128 + SIGKILL, {earlier}},
        // A link that leads nowhere: the file the kernel made through it goes with the run, and
        // where no handler sees the end, it stays as `cat >` would leave it, empty, with the mode
        // of a created file, which no later run takes for the output's own.
        {"OutputLinkLeadingNowhereByTerm", SIGTERM, {symbolic_link("out.lzh", "made.bin")}, 128 + SIGTERM,
         {symbolic_link("out.lzh", "made.bin")}, {}, no_signals, false, false, made_through_link, "made.bin"},
        {"OutputLinkLeadingNowhereByKill", SIGKILL, {symbolic_link("out.lzh", "made.bin")}, 128 + SIGKILL,
         made_through_link, {}, unix_links, false, false, made_through_link, "made.bin"},
        {"OutputLinkedToDevice", SIGTERM, {symbolic_link("out.lzh", "/dev/null")}, 128 + SIGTERM,
         {symbolic_link("out.lzh", "/dev/null")}},
        {"HangupIgnoredAtStart", SIGHUP, {bystander}, 0, {bystander, file("out.lzh", kBigArchive)}, hangup_ignored},
        // Only the file the tool made goes, and only while its name leads to it: the file now
        // under that name stays, and so does the moved one, which the name no longer leads to.
        {"OwnFileMovedAwayAndReplaced", 0, {}, 128 + SIGINT, {}, {},
         "Wine removes a file marked for deletion by the Unix name it had, whatever is there by then", true},
        // A link to the moved file, which is that file when followed: the removal never follows it.
        {"OwnFileMovedAwayAndReplacedByLink", SIGTERM, {}, 128 + SIGTERM, {}, {}, no_signals, true, true},
        // Every other signal that ends a process by default: the system's own and a crash's.
        {"ByPowerFailure", SIGPWR, {earlier}, 128 + SIGPWR, {earlier}, {}, no_signals},
        {"ByFirstRealTimeSignal", SIGRTMIN, {earlier}, 128 + SIGRTMIN, {earlier}, {}, no_signals},
        {"ByLastRealTimeSignal", SIGRTMAX, {earlier}, 128 + SIGRTMAX, {earlier}, {}, no_signals},
        {"ByInputOutputPossible", SIGIO, {earlier}, 128 + SIGIO, {earlier}, {}, no_signals},
        {"ByStackFault", SIGSTKFLT, {earlier}, 128 + SIGSTKFLT, {earlier}, {}, no_signals},
        {"ByAbort", SIGABRT, {earlier}, 128 + SIGABRT, {earlier}, {}, no_signals},
        {"BySegmentationFault", SIGSEGV, {earlier}, 128 + SIGSEGV, {earlier}, {}, no_signals},
        {"ByBusError", SIGBUS, {earlier}, 128 + SIGBUS, {earlier}, {}, no_signals},
        {"ByTrap", SIGTRAP, {earlier}, 128 + SIGTRAP, {earlier}, {}, no_signals},
        {"ByBadSystemCall", SIGSYS, {earlier}, 128 + SIGSYS, {earlier}, {}, no_signals},
    };
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::ValuesIn(interruption_cases()), interruption_name);

// Two runs write one name: the first, held mid-copy, is interrupted after the second has put its
// archive in place; the second's archive stays, whole.
TEST(TwoRuns, OnOneNameLeaveTheFinishedArchive)
{
    const CaseDirectory dir;
    lay_out(dir.work(), {fifo("big.sfx"), file("game.sfx", kGameSfx)});
    const int feed = open_feed(dir);
    ASSERT_GE(feed, 0);
    const std::unique_ptr<RunningProgram> held = start_tool(dir, {"big", "out"}, true);
    ASSERT_TRUE(feed_first_blocks(feed, *held, true));

    const Finished second = run_tool(dir, {"game", "out"});
    EXPECT_EQ(second.out, as_printed("game.sfx --> out.lzh\n"));
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(write(held->output, "\x03", 1), 1);
    const Finished first = finish(*held);
    close(feed);

    EXPECT_EQ(first.status, kWindowsTool ? CONTROL_C_EXIT_LOW_BYTE : 128 + SIGINT);
    expect_exactly(dir.work(), {fifo("big.sfx"), file("game.sfx", kGameSfx), file("out.lzh", kGameArchive)});
}

// Whether the process has ended, without reaping it.
bool has_ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// A hard CPU-time limit, as bash's `ulimit -t` sets it (soft and hard alike), reached mid-copy:
// the kernel sends SIGKILL, which no handler sees.
TEST(CpuTimeLimit, HardLimitMidCopyLeavesTheNameAsItWas)
{
    const std::vector<std::vector<Entry>> befores = {{}, {file("out.lzh", kOldOutput)}};
    for (const std::vector<Entry>& earlier : befores) {
        SCOPED_TRACE(earlier.empty() ? "no earlier output" : "an earlier output");
        const CaseDirectory dir;
        SCOPED_TRACE("the test directory is on " + file_system_of(dir.work()));
        std::vector<Entry> before = earlier;
        before.push_back(fifo("big.sfx"));
        lay_out(dir.work(), before);
        const int feed = open_feed(dir);
        ASSERT_GE(feed, 0);
        // The process has spent a second of CPU time before the tool starts, so that a limit of one
        // second set mid-copy is reached as soon as the tool runs on.
        const std::unique_ptr<RunningProgram> started =
            start_tool(dir, {"big", "out"}, false, Constraints{.cpu_seconds_spent_first = 1.05});
        ASSERT_TRUE(feed_first_blocks(feed, *started, false));
        const rlimit one_second{1, 1};
        ASSERT_EQ(prlimit(started->pid, RLIMIT_CPU, &one_second, nullptr), 0);

        // The kernel checks the limit at a clock tick while the tool runs: keep it copying, the
        // rest of the archive and then more, until it ends.
        const Bytes more = concat({Bytes(kBigSfx.begin() + kFedFirst, kBigSfx.end()), pattern(1 << 20, 21)});
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!has_ended(started->pid) && std::chrono::steady_clock::now() < give_up) {
            pollfd writable{feed, POLLOUT, 0};
            if (poll(&writable, 1, 100) > 0) {
                const ssize_t written = write(feed, more.data(), more.size());
                ASSERT_TRUE(written > 0 || errno == EAGAIN) << "writing to the fifo failed";
            }
        }
        const Finished run = finish(*started);
        close(feed);

        EXPECT_EQ(run.out, as_printed("big.sfx --> out.lzh\n"));
        EXPECT_EQ(run.status, 128 + SIGKILL);
        // What the tool was fed past the archive is no archive's: any first part of it may be left.
        expect_exactly_but_own_file(dir.work(), before, "out.lzh", own_file_outlives_a_kill(dir), std::nullopt);
    }
}

// The one instant in which a run can leave the tool's own name: a SIGKILL, which no handler sees
// and no mask holds, that lands as the archive, whole and under that name, is renamed over the
// earlier output. strace lands it on cue, as the rename is entered. What is left is the earlier
// output under its name and the whole archive under the tool's own beside it, nothing else.
TEST(KilledAtTheFinalRename, LeavesTheWholeArchiveBesideTheEarlierOutput)
{
    if (kWindowsTool || !kLauncher.empty()) {
        GTEST_SKIP() << "strace would trace the launcher (Wine, qemu), not the tool";
    }
    if (!on_path("strace")) {
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    }
    const CaseDirectory dir;
    SCOPED_TRACE("the test directory is on " + file_system_of(dir.work()));
    lay_out(dir.work(), {file("game.sfx", kGameSfx), file("out.lzh", kOldOutput)});
    const Finished run = run_program("strace", {"strace", "-o", (dir.base() / "trace").string(), "-e",
                                                "inject=/^rename:signal=KILL", kTool, "game", "out"},
                                     dir.work(), dir.base());
    EXPECT_EQ(run.out, "game.sfx --> out.lzh\n");
    EXPECT_EQ(run.status, 128 + SIGKILL) << run.err;
    const std::vector<std::string> own = own_files(dir);
    ASSERT_EQ(own.size(), 1U) << "the tool's own names beside out.lzh";
    expect_exactly(dir.work(), {file("game.sfx", kGameSfx), file("out.lzh", kOldOutput), file(own.front(), kGameArchive)});
}

// ---- the output held open by another program ----------------------------------------------

// Another program holds the earlier output open without sharing its deletion, as an indexer or a
// virus scanner may, for the whole run, so that renaming the archive over it meets a sharing
// violation however often the tool tries: that is "Can't write", the earlier output kept and the
// tool's own file gone.
TEST(HeldOutput, ARenameThatKeepsFailingIsCantWrite)
{
    if (kHolder.empty()) {
        GTEST_SKIP() << "only a Windows output can be held open against renames: run against the Windows build";
    }
    const CaseDirectory dir;
    lay_out(dir.work(), {file("game.sfx", kGameSfx), file("out.lzh", kOldOutput)});
    const std::unique_ptr<RunningProgram> holder = start_holder(dir, "out.lzh");
    ASSERT_TRUE(wait_for_output(*holder, "held", 30)) << "the holder did not come to hold out.lzh";
    const Finished run = run_tool(dir, {"game", "out"});
    release(*holder);
    const Finished held = finish(*holder);

    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(run.out, as_printed("game.sfx --> out.lzh\nCan't write out.lzh\n"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    expect_exactly(dir.work(), {file("game.sfx", kGameSfx), file("out.lzh", kOldOutput)});
}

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
// until a writer has come, the FIFO polls as neither readable nor hung up. A pause after each
// read, if any, makes it a slow reader.
Bytes read_fifo(const fs::path& path, std::chrono::microseconds pause = {})
{
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    Bytes got;
    unsigned char buffer[65536];
    const std::size_t piece = pause.count() > 0 ? 4096 : sizeof buffer;
    for (pollfd readable{reader, POLLIN, 0}; reader >= 0 && poll(&readable, 1, 10000) > 0;) {
        const ssize_t count = read(reader, buffer, piece);
        if (count < 0 && errno == EAGAIN) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + count);
        std::this_thread::sleep_for(pause);
    }
    close(reader);
    return got;
}

// Skips the case where the system cannot show that the tool waits in a FIFO's open.
#define ASSERT_WAITS_FOR_FIFO_READER(pid)                                                                 \
    do {                                                                                                  \
        const FifoWait waits = wait_for_fifo_partner(pid, 30);                                            \
        if (waits == FifoWait::UNKNOWABLE) {                                                              \
            GTEST_SKIP() << "this system shows no wait channel (/proc/PID/wchan reads 0)";                \
        }                                                                                                 \
        ASSERT_EQ(waits, FifoWait::WAITING) << "the tool did not come to wait for a reader";              \
    } while (false)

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
    const std::unique_ptr<RunningProgram> started = start_tool(dir, {"game", "out"}, false, c.constraints);
    ASSERT_WAITS_FOR_FIFO_READER(started->pid);
    if (c.signal != 0) {
        kill(started->pid, c.signal);
    }
    if (c.reader) {
        const Bytes received = read_fifo(dir.work() / "out.lzh");
        EXPECT_TRUE(received == kGameArchive) << received.size() << " bytes received";
    }
    // An interruption must not wait for a reader that never comes.
    const Finished run = finish(*started, std::chrono::seconds(10));

    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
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
        {"ByUserSignal1", SIGUSR1, false, 128 + SIGUSR1, ""},
        {"HangupIgnoredAtStart", SIGHUP, true, 0, copied, hangup_ignored},
    };
}

INSTANTIATE_TEST_SUITE_P(Waits, FifoOutput, testing::ValuesIn(fifo_output_cases()), fifo_case_name);

// A reader that is there from the start and reads slowly gets the whole archive, larger than the
// pipe holds: the tool's writes wait for it.
TEST(FifoOutputReader, ThereFromTheStartAndSlowGetsTheWholeArchive)
{
    if (kWindowsTool) {
        GTEST_SKIP() << "Windows has no FIFO in its file system";
    }
    const CaseDirectory dir;
    lay_out(dir.work(), {file("big.sfx", kBigSfx), fifo("out.lzh")});
    const int early_reader = open((dir.work() / "out.lzh").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(early_reader, 0);
    const std::unique_ptr<RunningProgram> started = start_tool(dir, {"big", "out"}, false);
    const Bytes received = read_fifo(dir.work() / "out.lzh", std::chrono::microseconds(200));
    close(early_reader);
    const Finished run = finish(*started);

    EXPECT_EQ(run.out, "big.sfx --> out.lzh\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(received == kBigArchive) << received.size() << " bytes received of " << kBigArchive.size();
}

// The FIFO's name comes to lead elsewhere while the tool waits for its reader; a reader then
// comes through another link to the FIFO. The archive goes to what the name leads to by then,
// alone: a regular file put there is replaced, and no name gets a regular file of its own.
TEST(FifoOutputReader, NameLeadingElsewhereWhenTheWaitEnds)
{
    if (kWindowsTool) {
        GTEST_SKIP() << "Windows has no FIFO in its file system";
    }
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced by a regular file" : "removed");
        const CaseDirectory dir;
        lay_out(dir.work(), {file("game.sfx", kGameSfx), fifo("out.lzh"), hard_link("held.fifo", "out.lzh", {})});
        const std::unique_ptr<RunningProgram> started = start_tool(dir, {"game", "out"}, false);
        ASSERT_WAITS_FOR_FIFO_READER(started->pid);
        if (replaced) {
            write_file(dir.base() / "new.lzh", kOldOutput);
            fs::rename(dir.base() / "new.lzh", dir.work() / "out.lzh");
        } else {
            fs::remove(dir.work() / "out.lzh");
        }
        const Bytes received = read_fifo(dir.work() / "held.fifo");
        const Finished run = finish(*started);

        EXPECT_EQ(run.out, "game.sfx --> out.lzh\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(received.empty()) << received.size() << " bytes went into the FIFO the name left";
        expect_exactly(dir.work(), {file("game.sfx", kGameSfx), fifo("held.fifo"), file("out.lzh", kGameArchive)});
    }
}

// ---- in a terminal window -------------------------------------------------------------------

// On Windows a console gets the line as UTF-16, so that it shows right whatever its code page.
TEST(Terminal, ShowsNamesAsTyped)
{
    const CaseDirectory dir;
    const std::vector<Entry> before = {file("ゲーム.sfx", kGameSfx)};
    lay_out(dir.work(), before);
    const std::unique_ptr<RunningProgram> started = start_tool(dir, {"ゲーム"}, true);
    const Finished run = finish(*started);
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

const Reader kLhasa{"lhasa", "lhasa", "lhasa", {"t"}};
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
