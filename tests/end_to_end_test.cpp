// Runs the built tool in a fresh directory per case and checks what it prints, its exit status
// and exactly which files exist afterwards with which bytes.
#include "archive_search.hpp"
#include "lzh_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lzh_fixture;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

struct Finished {
    int status;  // the exit status, or 128 + the signal that ended the process
    std::string out;
    std::string err;
};

// Limits for one run of a program.
struct Constraints {
    std::optional<rlim_t> file_size_limit;
    bool unprivileged = false;  // as root, run as nobody, so that permissions hold
};

// Standard output and error go to files, standard input is empty.
Finished run_program(const std::string& program, const std::vector<std::string>& argv, const fs::path& cwd,
                     const fs::path& capture_dir, const Constraints& constraints = {})
{
    const fs::path out_path = capture_dir / "stdout";
    const fs::path err_path = capture_dir / "stderr";
    std::vector<char*> raw_argv;
    for (const std::string& argument : argv) {
        raw_argv.push_back(const_cast<char*>(argument.c_str()));
    }
    raw_argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(126);
        }
        if (constraints.file_size_limit) {
            const rlimit limit{*constraints.file_size_limit, *constraints.file_size_limit};
            std::signal(SIGXFSZ, SIG_IGN);  // so that the write fails instead of ending the process
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        constexpr uid_t NOBODY = 65534;
        if (constraints.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
            _exit(125);
        }
        execvp(program.c_str(), raw_argv.data());
        _exit(127);
    }
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return {status, read_file(out_path), read_file(err_path)};
}

// What a directory holds, path by path: a file's bytes, a link's target, or "directory".
using Tree = std::map<std::string, std::string>;

Tree snapshot(const fs::path& root)
{
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().lexically_relative(root).generic_string();
        if (entry.is_symlink()) {
            tree[path] = "symbolic link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[path] = "directory";
        } else {
            tree[path] = read_file(entry.path());
        }
    }
    return tree;
}

// One thing in a case's directory, before the run or after it.
struct Entry {
    enum Kind { FILE, DIRECTORY, SYMBOLIC_LINK, HARD_LINK } kind;
    std::string path;
    Bytes bytes;         // FILE, and HARD_LINK as it reads after the run
    std::string target;  // SYMBOLIC_LINK, HARD_LINK
    std::optional<fs::perms> permissions = std::nullopt;
};

Entry file(std::string path, Bytes bytes, std::optional<fs::perms> permissions = std::nullopt)
{
    return {Entry::FILE, std::move(path), std::move(bytes), {}, permissions};
}
Entry directory(std::string path, std::optional<fs::perms> permissions = std::nullopt)
{
    return {Entry::DIRECTORY, std::move(path), {}, {}, permissions};
}
Entry symbolic_link(std::string path, std::string target)
{
    return {Entry::SYMBOLIC_LINK, std::move(path), {}, std::move(target)};
}
Entry hard_link(std::string path, std::string target, Bytes bytes)
{
    return {Entry::HARD_LINK, std::move(path), std::move(bytes), std::move(target)};
}

void lay_out(const fs::path& root, const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) {
        const fs::path path = root / e.path;
        fs::create_directories(path.parent_path());
        switch (e.kind) {
        case Entry::FILE: write_file(path, e.bytes); break;
        case Entry::DIRECTORY: fs::create_directories(path); break;
        case Entry::SYMBOLIC_LINK: fs::create_symlink(e.target, path); break;
        case Entry::HARD_LINK: fs::create_hard_link(root / e.target, path); break;
        }
        if (e.permissions) {
            fs::permissions(path, *e.permissions);
        }
    }
}

Tree expected_tree(const std::vector<Entry>& entries)
{
    Tree tree;
    for (const Entry& e : entries) {
        for (fs::path parent = fs::path(e.path).parent_path(); !parent.empty(); parent = parent.parent_path()) {
            tree[parent.generic_string()] = "directory";
        }
        tree[e.path] = e.kind == Entry::DIRECTORY       ? "directory"
                       : e.kind == Entry::SYMBOLIC_LINK ? "symbolic link to " + e.target
                                                        : text_of(e.bytes);
    }
    return tree;
}

// Names the paths whose contents differ, instead of printing whole archives.
std::string tree_difference(const Tree& expected, const Tree& actual)
{
    std::ostringstream report;
    for (const auto& [path, contents] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            report << "missing: " << path << "\n";
        } else if (found->second != contents) {
            report << "differs: " << path << " (" << found->second.size() << " bytes, expected "
                   << contents.size() << ")\n";
        }
    }
    for (const auto& [path, contents] : actual) {
        if (!expected.contains(path)) {
            report << "unexpected: " << path << "\n";
        }
    }
    return report.str();
}

// A fresh directory for one case: the tool runs in work/, its output is captured beside it.
class CaseDirectory {
public:
    CaseDirectory()
    {
        std::string name = (fs::temp_directory_path() / "lzhstrip-test-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        base_ = name;
        fs::create_directory(work());
        // Open to every user, for the runs made as nobody.
        fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    ~CaseDirectory()
    {
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base_, ignored)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(base_, ignored);
    }
    CaseDirectory(const CaseDirectory&) = delete;
    CaseDirectory& operator=(const CaseDirectory&) = delete;

    fs::path base() const { return base_; }
    fs::path work() const { return base_ / "work"; }

private:
    fs::path base_;
};

std::string environment_or(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The tool under test: the native build, or another one (the Windows build) started through a
// launcher (Wine).
const std::string kTool = fs::absolute(environment_or("LZHSTRIP_TOOL", LZHSTRIP_BINARY)).lexically_normal().string();
const std::string kLauncher = environment_or("LZHSTRIP_LAUNCHER", "");
const bool kWindowsTool = kTool.ends_with(".exe");

// The name Windows passes as argument 0: the program's full path on Wine's drive Z:.
std::string invoked_name()
{
    if (!kWindowsTool) {
        return kTool;
    }
    std::string name = "Z:" + kTool;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// Standard output is a text stream: each line ends as the platform's lines do.
std::string as_printed(const std::string& text)
{
    std::string printed;
    for (const char c : text) {
        if (c == '\n' && kWindowsTool) {
            printed += '\r';
        }
        printed += c;
    }
    return printed;
}

Finished run_tool(const CaseDirectory& dir, std::vector<std::string> arguments, const Constraints& constraints = {})
{
    std::string tool = kTool;
    if (constraints.unprivileged) {
        // nobody may not reach the build tree.
        tool = (dir.base() / fs::path(kTool).filename()).string();
        fs::copy_file(kTool, tool);
    }
    arguments.insert(arguments.begin(), tool);
    if (!kLauncher.empty()) {
        arguments.insert(arguments.begin(), kLauncher);
    }
    return run_program(arguments.front(), arguments, dir.work(), dir.base(), constraints);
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

// Exactly BLOCK_SIZE bytes, the header at 1000.
Bytes block_sized_archive()
{
    const std::size_t empty_size = archive({{"FILL.BIN", {}, 0}}).size();
    return archive({{"FILL.BIN", pattern(BLOCK_SIZE - 1000 - empty_size, 13), 0}});
}
const Bytes kBlockArchive = block_sized_archive();
const Bytes kBlockSfx = concat({stub(1000), kBlockArchive});

// Larger than the stream buffers, so that a write fails before the output is closed.
const Bytes kBigArchive = archive({{"BIG.BIN", pattern(1200000, 15), 1}});
const Bytes kBigSfx = concat({stub(7000), kBigArchive});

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
        {"OutputBeyondFileSizeLimitAtClose", {game}, {"game", "out"}, cant_write, 1, {game},
         Constraints{20000, false}},
        {"OutputBeyondFileSizeLimitMidCopy", {file("big.sfx", kBigSfx)}, {"big", "out"},
         "big.sfx --> out.lzh\nCan't write out.lzh\n", 1, {file("big.sfx", kBigSfx)}, Constraints{600000, false}},
        {"LargeInput", {file("big.sfx", kBigSfx)}, {"big"}, "big.sfx --> big.lzh\n", 0,
         {file("big.sfx", kBigSfx), file("big.lzh", kBigArchive)}},
        {"OutputDirectoryNotWritable", {game, directory("locked", read_only_directory)}, {"game", "locked/out"},
         "Can't open locked/out.lzh\n", 1, {game, directory("locked")}, as_nobody},
        {"ExistingOutputReadOnly", {game, file("out.lzh", kOldOutput, read_only_file)}, {"game", "out"},
         "Can't open out.lzh\n", 1, {game, file("out.lzh", kOldOutput)}, as_nobody},
    };
}

class EndToEnd : public testing::TestWithParam<EndToEndCase> {};

TEST_P(EndToEnd, PrintsExitsAndLeavesExactlyTheseFiles)
{
    const EndToEndCase& c = GetParam();
    const CaseDirectory dir;
    lay_out(dir.work(), c.before);

    if (c.constraints.unprivileged && !kLauncher.empty()) {
        GTEST_SKIP() << "Wine's prefix belongs to the user who made it: no run as nobody";
    }
    const Finished run = run_tool(dir, c.arguments, c.constraints);

    std::string expected_out = kWindowsTool && c.windows_out ? *c.windows_out : c.out;
    if (const auto at = expected_out.find("{invoked}"); at != std::string::npos) {
        expected_out.replace(at, 9, invoked_name());
    }
    EXPECT_EQ(run.out, as_printed(expected_out));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
    const Tree actual = snapshot(dir.work());
    const Tree expected = expected_tree(c.after);
    EXPECT_TRUE(actual == expected) << tree_difference(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, testing::ValuesIn(end_to_end_cases()), case_name);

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
