// SPDX-License-Identifier: MIT
#pragma once

// Runs a program in a directory of its own and captures what it prints; lays out a directory
// and snapshots it afterwards, so that a case can say exactly which files exist with which bytes.

#include "lzh_fixture.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using lzh_fixture::Bytes;

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const Bytes& bytes);
std::string text_of(const Bytes& bytes);

// How long any run of a program may take before the harness kills it.
inline constexpr std::chrono::seconds RUN_DEADLINE{60};

struct Finished {
    int status;  // the exit status, or 128 + the signal that ended the process
    std::string out;
    std::string err;
};

// Limits for one run of a program.
struct Constraints {
    std::optional<rlim_t> file_size_limit = std::nullopt;
    bool unprivileged = false;  // as root, run as nobody, so that permissions hold
    std::string tool_directory = "";  // the tool is run from a copy in this directory beside work/
    std::vector<int> ignored_signals = {};  // as nohup leaves them; every other signal is at its default
    bool standard_streams_closed = false;   // started with descriptors 0, 1 and 2 closed
    std::string preloaded_library = "";     // a shared library loaded into a native tool first
    bool output_reader_gone = false;        // standard output a pipe whose read end is closed
    bool core_dumps_allowed = false;        // the core file size limit raised to its hard limit
    double cpu_seconds_spent_first = 0;     // CPU time the process has used before the tool starts
    // Standard output a file that already holds these bytes, opened for appending, as `>>` opens it.
    std::optional<std::string> output_appended_to = std::nullopt;
    std::optional<gid_t> supplementary_group = std::nullopt;  // of the unprivileged user, besides its own
    // Standard output this file of the run's directory, opened for appending, as `>> NAME` opens
    // it; then nothing of standard output is captured.
    std::string output_appended_to_file = "";
};

// Standard output and error go to files in capture_dir, unless the constraints say otherwise;
// standard input is empty. A program still running at RUN_DEADLINE is killed, and its standard
// error says so.
Finished run_program(const std::string& program, const std::vector<std::string>& argv, const fs::path& cwd,
                     const fs::path& capture_dir, const Constraints& constraints = {});

// A program that runs while the test reads what it prints. One that a test leaves before
// finish() is killed and reaped, so that it cannot hang on after its case.
struct RunningProgram {
    pid_t pid;
    int output;          // the reading end of its standard output
    std::string shown;   // what has been read of it so far
    fs::path err_path;   // where its standard error goes; empty in a terminal
    int input = -1;      // the writing end of its standard input, where the test keeps one

    RunningProgram(pid_t pid, int output, fs::path err_path) : pid(pid), output(output), err_path(std::move(err_path)) {}
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram();
};

// What a directory holds, path by path: a file's bytes, a link's target, or "directory"; and
// under "PATH [mode]" a file's permission bits in octal.
using Tree = std::map<std::string, std::string>;
std::string mode_text(fs::perms permissions);
// What a newly created file gets: 0666 less the umask.
fs::perms created_file_permissions();
Tree snapshot(const fs::path& root);

// One thing in a case's directory, before the run or after it.
struct Entry {
    enum Kind { FILE, DIRECTORY, SYMBOLIC_LINK, HARD_LINK, FIFO } kind;
    std::string path;
    Bytes bytes;         // FILE, and HARD_LINK as it reads after the run
    std::string target;  // SYMBOLIC_LINK, HARD_LINK
    std::optional<fs::perms> permissions = std::nullopt;  // a file's: those of a created file if none
};

Entry file(std::string path, Bytes bytes, std::optional<fs::perms> permissions = std::nullopt);
Entry directory(std::string path, std::optional<fs::perms> permissions = std::nullopt);
Entry symbolic_link(std::string path, std::string target);
Entry hard_link(std::string path, std::string target, Bytes bytes);
Entry fifo(std::string path);

void lay_out(const fs::path& root, const std::vector<Entry>& entries);
Tree expected_tree(const std::vector<Entry>& entries);

// Names the paths whose contents differ, instead of printing whole archives.
std::string tree_difference(const Tree& expected, const Tree& actual);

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
            if (!entry.is_symlink(ignored) && entry.is_directory(ignored)) {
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

// The tool under test: the native build, or another one (the Windows build) started through a
// launcher (Wine).
extern const std::string kTool;
extern const std::string kLauncher;
extern const bool kWindowsTool;
// Whether the tool under test copies into a file without a name where the file system gives one
// (Linux's O_TMPFILE); otherwise, and on Windows, into a named file of its own beside the output.
extern const bool kToolMakesUnnamedFiles;

// Whether the file system of this directory gives files without a name, and what it is.
bool gives_unnamed_files(const fs::path& directory);
std::string file_system_of(const fs::path& directory);

// The full Windows name of a path under Wine, on its drive Z:.
std::string windows_path(const fs::path& path);

// The name the system passes as argument 0 when the tool at this path is run.
std::string invoked_name(const std::string& tool);

// Standard output is a text stream: each line ends as the platform's lines do.
std::string as_printed(const std::string& text);

// The build's tool, or the copy of it that the constraints want for this case.
std::string tool_for(const CaseDirectory& dir, const Constraints& constraints);

// Runs the tool under test in dir's work/ with these arguments after its own name.
Finished run_tool(const CaseDirectory& dir, std::vector<std::string> arguments, const Constraints& constraints = {});

// Starts the tool as run_tool does, its standard output on a pipe, or in_terminal on a pseudo
// terminal that is its standard input and error too, as in a terminal window.
std::unique_ptr<RunningProgram> start_tool(const CaseDirectory& dir, std::vector<std::string> arguments,
                                           bool in_terminal, const Constraints& constraints = {});

// The Windows program that holds a file open as an indexer may (hold_output_windows.cpp); empty
// where the tool under test is no Windows build.
extern const std::string kHolder;

// Starts the holder through the launcher in dir's work/ on the file name; it lets the file go
// when release() ends its input.
std::unique_ptr<RunningProgram> start_holder(const CaseDirectory& dir, const std::string& name);
void release(RunningProgram& holder);

// Reads the program's output until it holds text; false if it ends or the time runs out first.
bool wait_for_output(RunningProgram& program, std::string_view text, int seconds);

// Asks until the condition holds, every 10 ms; false if the time runs out first.
bool wait_until(const std::function<bool()>& condition, int seconds);

// Waits until the process is blocked in the open of a FIFO that has no other end yet, as Linux's
// wait channel for it shows. UNKNOWABLE where the system shows no wait channel (no kallsyms,
// gVisor).
enum class FifoWait { WAITING, NOT_WAITING, UNKNOWABLE };
FifoWait wait_for_fifo_partner(pid_t pid, int seconds);

// Reads the rest of the program's output and waits for its end, killing it once the deadline
// has passed; then its standard error says so.
Finished finish(RunningProgram& program, std::chrono::seconds deadline = RUN_DEADLINE);
