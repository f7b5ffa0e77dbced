// SPDX-License-Identifier: MIT
#include "end_to_end_harness.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>

// Starts programs as child processes under set limits, collects their exit status and output, and
// builds and compares directory trees. A run makes its argument and environment arrays before the
// fork, sets up streams and limits in the child, and reaps the child in the parent. Programs that
// run to their end write to files, which are read afterwards; programs a test talks to meanwhile
// are held as a RunningProgram, whose shown text grows with each read until finish or the
// destructor reaps the child. The tree functions describe wanted and found entries with the same
// keys and texts, so the two maps compare directly. Constants taken from the environment at
// startup choose the tool and its launcher.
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

namespace {

// The exit status, or 128 + the signal that ended the process.
int status_of(int wait_status)
{
    // An exit with 3 gives 3, an end by SIGKILL (9) gives 137. The 125, 126 and 127 of exec_with
    // also come through here when the program could not be started.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// qemu's user-mode emulator says on its standard error when a signal that dumps core ends the
// program it runs; that line is the launcher's, not the tool's.
std::string without_launcher_notes(std::string err)
{
    const std::string note = "qemu: uncaught target signal ";
    // Each round erases one whole line and searches again from the start, so several notes go. A
    // note without a newline is erased to the end of the text. Without qemu in the launcher's name
    // the text stays as it is, even if the tool printed such a line itself.
    for (std::size_t at = err.find(note); at != std::string::npos && kLauncher.find("qemu") != std::string::npos;
         at = err.find(note)) {
        const std::size_t end = err.find('\n', at);
        err.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    return err;
}

// What a killed program's standard error gains, so that its case fails and says why.
std::string killed_after(std::chrono::seconds deadline)
{
    return "[the harness killed the program: it had not ended within " + std::to_string(deadline.count()) + " s]";
}

// Waits for the child's end until the deadline, and kills it then: a hang fails its own case,
// with a word in its standard error, instead of stopping the suite.
int wait_status_of(pid_t child, std::string& err)
{
    // waitpid has no timeout, so the wait is done with poll on a process descriptor, which becomes
    // readable when the child ends. The child stays unreaped until the waitpid below.
    const int child_end = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (child_end < 0) {
        throw std::runtime_error("pidfd_open failed");
    }
    const auto deadline = std::chrono::steady_clock::now() + RUN_DEADLINE;
    for (;;) {
        using std::chrono::milliseconds;
        // Taken anew each round, so an interrupted poll does not lengthen the deadline. A negative
        // timeout would make poll wait for good, hence the floor of 0.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ended{child_end, POLLIN, 0};
        const int ready = poll(&ended, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
        if (ready > 0) {
            break;
        }
        if (ready == 0) {
            // The loop ends here without a further poll; the waitpid below then reaps the killed
            // child, and the status becomes 137.
            kill(child, SIGKILL);
            err += killed_after(RUN_DEADLINE);
            break;
        }
        if (errno != EINTR) {
            throw std::runtime_error("poll failed");
        }
    }
    close(child_end);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    return status_of(wait_status);
}

// QUIET means that nothing came in time and a later read may still bring something; ENDED means
// that a read gave end of file or an error.
enum class Output { SHOWN, QUIET, ENDED };

// Adds what the program prints within timeout_ms to what it has shown. Its output has ended at
// the end of a pipe, and with EIO once no one holds the terminal.
Output read_output(RunningProgram& program, int timeout_ms)
{
    pollfd readable{program.output, POLLIN, 0};
    // An interrupted poll also counts as quiet, which is harmless because the callers read again
    // in a loop.
    if (poll(&readable, 1, timeout_ms) <= 0) {
        return Output::QUIET;
    }
    char buffer[4096];
    const ssize_t got = read(program.output, buffer, sizeof buffer);
    // A closed writing end wakes poll even though only POLLIN was asked for, so the end shows up
    // here as a read of 0 bytes or an error.
    if (got <= 0) {
        return Output::ENDED;
    }
    program.shown.append(buffer, static_cast<std::size_t>(got));
    return Output::SHOWN;
}

// What a forked child needs, made before the fork: a child of a process that may have other
// threads must not allocate.
struct Launch {
    // argv and environment hold pointers into the strings of the two text vectors. These vectors
    // must not change after construction, and a Launch is handed on by reference, since a copy's
    // pointers would still lead into the original's strings.
    std::vector<std::string> texts;
    std::vector<char*> argv;
    std::vector<std::string> environment_texts;
    std::vector<char*> environment;

    Launch(const std::vector<std::string>& arguments, const Constraints& constraints) : texts(arguments)
    {
        for (std::string& text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        for (char** variable = environ; *variable != nullptr; ++variable) {
            environment_texts.emplace_back(*variable);
        }
        if (!constraints.preloaded_library.empty()) {
            environment_texts.push_back("LD_PRELOAD=" + constraints.preloaded_library);
            // The sanitizer's runtime is not first then.
            environment_texts.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        }
        // The pointers are taken in a second pass, once every text is in place: a push_back that
        // grows the vector moves its strings and would leave earlier pointers dangling.
        for (std::string& text : environment_texts) {
            environment.push_back(text.data());
        }
        environment.push_back(nullptr);
    }
};

// Spends CPU time in this process, which an exec keeps counting: a CPU-time limit set on the
// program later is then already reached.
void spend_cpu_time(double seconds)
{
    timespec used{};
    // With 0 seconds the first check already ends the loop.
    while (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) == 0 &&
           static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9 < seconds) {
    }
}

// In the forked child: gives it these standard streams and the constraints' limits, and runs the
// program. Every signal starts at its default, whatever the test runner left ignored or blocked.
[[noreturn]] void exec_with(const std::string& program, const Launch& launch, const fs::path& cwd, int in, int out,
                            int err, const Constraints& constraints)
{
    // Ignored signals and the blocked mask both survive an exec, so they are reset here. The call
    // fails for SIGKILL and SIGSTOP, which cannot be changed, and that is of no matter. The
    // constraints' ignored signals must come after this loop, or it would undo them.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        std::signal(signal_number, SIG_DFL);
    }
    sigset_t nothing;
    sigemptyset(&nothing);
    sigprocmask(SIG_SETMASK, &nothing, nullptr);
    for (const int signal_number : constraints.ignored_signals) {
        std::signal(signal_number, SIG_IGN);
    }
    // The callers open the streams within the call's arguments, so a failed open arrives as -1 and
    // ends in status 126. dup2 leaves the new descriptor without close-on-exec, so even pipes made
    // with O_CLOEXEC reach the program as its standard streams.
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0) {
        // _exit, not exit: the child holds copies of the test runner's stdio buffers and exit
        // handlers, which must not be flushed or run a second time.
        _exit(126);
    }
    if (constraints.standard_streams_closed) {
        close(0);
        close(1);
        close(2);
    }
    if (constraints.file_size_limit) {
        // Soft and hard limit are set alike, so an unprivileged program cannot raise it again. The
        // limit also covers standard output and error where these are files.
        const rlimit limit{*constraints.file_size_limit, *constraints.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (rlimit core{}; constraints.core_dumps_allowed && getrlimit(RLIMIT_CORE, &core) == 0) {
        // Raising the soft limit up to the hard one needs no privilege.
        core.rlim_cur = core.rlim_max;
        setrlimit(RLIMIT_CORE, &core);
    }
    constexpr uid_t NOBODY = 65534;
    // The array matters only when a supplementary group is given: with a count of 0, setgroups
    // empties the list and does not read it.
    const gid_t groups[1] = {constraints.supplementary_group.value_or(NOBODY)};
    // The user changes last, because after setuid the process may no longer change its groups. A
    // test runner that is not root skips all this and runs the program as its own user.
    if (constraints.unprivileged && geteuid() == 0 &&
        (setgroups(constraints.supplementary_group ? 1 : 0, groups) != 0 || setgid(NOBODY) != 0 ||
         setuid(NOBODY) != 0)) {
        _exit(125);
    }
    spend_cpu_time(constraints.cpu_seconds_spent_first);
    // A program name without a slash, such as a launcher's, is looked up in PATH. Reaching the
    // next line means that the exec failed.
    execvpe(program.c_str(), launch.argv.data(), launch.environment.data());
    _exit(127);
}

// The tool's command line: the launcher, if any, then the tool, then the arguments.
std::vector<std::string> tool_command(const CaseDirectory& dir, std::vector<std::string> arguments,
                                      const Constraints& constraints)
{
    const std::string tool = tool_for(dir, constraints);
    // The copy is made on the first run that needs it and reused by later runs in the same case
    // directory. tool_for has already created the folder.
    if (tool != kTool && !fs::exists(tool)) {
        fs::copy_file(kTool, tool);
    }
    // Both insertions go to the front, so the launcher must come second: {"a"} becomes {tool, "a"}
    // and then {launcher, tool, "a"}.
    arguments.insert(arguments.begin(), tool);
    if (!kLauncher.empty()) {
        arguments.insert(arguments.begin(), kLauncher);
    }
    return arguments;
}

}  // namespace

Finished run_program(const std::string& program, const std::vector<std::string>& argv, const fs::path& cwd,
                     const fs::path& capture_dir, const Constraints& constraints)
{
    // Output goes to files, not pipes, so a program that prints a lot cannot block while the
    // harness just waits for its end.
    const fs::path out_path = capture_dir / "stdout";
    const fs::path err_path = capture_dir / "stderr";
    int reader_gone[2] = {-1, -1};
    if (constraints.output_reader_gone) {
        if (pipe(reader_gone) != 0) {
            throw std::runtime_error("no pipe for the program's output");
        }
        // Closed before the fork, so that neither process holds a reading end and the program's
        // first write meets a broken pipe.
        close(reader_gone[0]);
    }
    if (constraints.output_appended_to) {
        // The file is read back whole afterwards, so the returned output begins with this text.
        write_file(out_path, Bytes(constraints.output_appended_to->begin(), constraints.output_appended_to->end()));
    }
    const bool appended = constraints.output_appended_to || !constraints.output_appended_to_file.empty();
    const int out_flags = O_WRONLY | O_CREAT | (appended ? O_APPEND : O_TRUNC);
    const fs::path out_file =
        constraints.output_appended_to_file.empty() ? out_path : cwd / constraints.output_appended_to_file;
    const Launch launch(argv, constraints);
    // If the fork fails, child is -1, pidfd_open refuses it and wait_status_of throws.
    const pid_t child = fork();
    if (child == 0) {
        // The files are opened in the child, so the parent has no descriptors of them to close.
        exec_with(program, launch, cwd, open("/dev/null", O_RDONLY),
                  constraints.output_reader_gone ? reader_gone[1] : open(out_file.c_str(), out_flags, 0644),
                  open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), constraints);
    }
    if (constraints.output_reader_gone) {
        close(reader_gone[1]);
    }
    std::string killed;
    const int status = wait_status_of(child, killed);
    // The output is left empty where there is no capture file to read: when it went into the
    // broken pipe or to a file the constraints named.
    return {status, constraints.output_reader_gone || out_file != out_path ? "" : read_file(out_path),
            without_launcher_notes(read_file(err_path)) + killed};
}

RunningProgram::~RunningProgram()
{
    // finish sets pid to -1 after reaping, which keeps this from killing an unrelated process that
    // has since been given the same number.
    if (pid > 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (output >= 0) {
        close(output);
    }
    if (input >= 0) {
        close(input);
    }
}

std::unique_ptr<RunningProgram> start_tool(const CaseDirectory& dir, std::vector<std::string> arguments,
                                           bool in_terminal, const Constraints& constraints)
{
    const std::vector<std::string> command = tool_command(dir, std::move(arguments), constraints);
    const fs::path err_path = dir.base() / "stderr";
    int ends[2] = {-1, -1};  // the test reads from the first, the program writes to the second
    // openpty puts the controlling side first and the terminal itself second, which matches the
    // order of a pipe's ends.
    if (in_terminal ? openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0 : pipe(ends) != 0) {
        throw std::runtime_error("no pipe or terminal for the program's output");
    }
    const int reader = ends[0];
    const int writer = ends[1];
    const Launch launch(command, constraints);
    const pid_t child = fork();
    if (child == 0) {
        // Were the child to keep this end, a pipe would still have a reader after the test closed
        // its own, and the program's writes would not fail.
        close(reader);
        if (in_terminal) {
            // Only a session leader without a controlling terminal can take one, so setsid must
            // come before the ioctl.
            setsid();
            ioctl(writer, TIOCSCTTY, 0);
        }
        exec_with(command.front(), launch, dir.work(), in_terminal ? writer : open("/dev/null", O_RDONLY), writer,
                  in_terminal ? writer : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), constraints);
    }
    // While the parent held a writing end, reading the pipe would not come to its end after the
    // program is gone.
    close(writer);
    // In a terminal, standard error goes there too and lands in the shown text; the empty path
    // tells finish that there is no file to read.
    return std::make_unique<RunningProgram>(child, reader, in_terminal ? fs::path() : err_path);
}

std::unique_ptr<RunningProgram> start_holder(const CaseDirectory& dir, const std::string& name)
{
    // The launcher itself is what gets executed here, so it must not be empty.
    const std::vector<std::string> command = {kLauncher, kHolder, name};
    // A name of its own, since the tool's runs in the same case write to "stderr" in this folder.
    const fs::path err_path = dir.base() / "holder-stderr";
    // Not inherited by the tool started later, so that the holder's input ends when the test
    // closes its end.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipes for the holder");
    }
    const Launch launch(command, {});
    const pid_t child = fork();
    if (child == 0) {
        exec_with(command.front(), launch, dir.work(), in[0], out[1],
                  open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), {});
    }
    close(in[0]);
    close(out[1]);
    auto holder = std::make_unique<RunningProgram>(child, out[0], err_path);
    // This end stays open until release or the destructor closes it; the holder sees the end of
    // its input then.
    holder->input = in[1];
    return holder;
}

void release(RunningProgram& holder)
{
    if (holder.input >= 0) {
        close(holder.input);
        // Makes a second release do nothing and keeps the destructor from closing a descriptor
        // number that may be in use again.
        holder.input = -1;
    }
}

bool wait_for_output(RunningProgram& program, std::string_view text, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The search covers everything shown since the start, so text that came before this call
    // returns at once. Each read waits up to 100 ms, so the deadline can be overrun by about that
    // much.
    while (program.shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (read_output(program, 100) == Output::ENDED) {
            break;
        }
    }
    // Searched once more, because the last read may have brought the text just as the time ran out
    // or the output ended.
    return program.shown.find(text) != std::string::npos;
}

bool wait_until(const std::function<bool()>& condition, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so it is tried at least once even with 0 seconds,
    // and success on a late try still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// The state letter of /proc/PID/stat, after the command's name in parentheses; 0 if unread.
char process_state(const std::string& process)
{
    const std::string status = read_file(process + "/stat");
    // The last parenthesis counts, since the command's name may contain some itself: in "42 (a) b)
    // S 1" it is at index 8, and the state S at index 10. read_file gives an empty text for a
    // process that is gone, which ends in 0 here.
    const std::size_t name_end = status.rfind(')');
    return name_end != std::string::npos && name_end + 2 < status.size() ? status[name_end + 2] : '\0';
}

// Whether this system names the kernel function a sleeping process waits in (no kallsyms, or
// gVisor, shows 0). Asked once, of a child that sleeps for good: the tool itself shows 0 while it
// runs on every system, so one sample of it, taken as it passes from running to sleeping, would
// tell nothing.
bool shows_wait_channels()
{
    static const bool shows = [] {
        const pid_t sleeper = fork();
        if (sleeper == 0) {
            for (;;) {
                // pause returns after a handled signal, so it is called in a loop; the child ends
                // only by the kill below.
                pause();
            }
        }
        const std::string process = "/proc/" + std::to_string(sleeper);
        // The channel is read only after the child is seen asleep, because a running process shows
        // 0 even where channels are named.
        const bool asleep = wait_until([&] { return process_state(process) == 'S'; }, 30);
        const std::string channel = read_file(process + "/wchan");
        kill(sleeper, SIGKILL);
        waitpid(sleeper, nullptr, 0);
        return asleep && !channel.empty() && channel != "0";
    }();
    return shows;
}

}  // namespace

FifoWait wait_for_fifo_partner(pid_t pid, int seconds)
{
    if (!shows_wait_channels()) {
        return FifoWait::UNKNOWABLE;
    }
    // Newer kernels show the FIFO's open itself, older ones the function it waits in.
    const std::string process = "/proc/" + std::to_string(pid);
    // The channel is sampled again and again, since the process may still be starting up or pass
    // through other waits before it opens the FIFO.
    const bool waiting = wait_until(
        [&] {
            const std::string channel = read_file(process + "/wchan");
            return channel == "wait_for_partner" || channel == "fifo_open";
        },
        seconds);
    return waiting ? FifoWait::WAITING : FifoWait::NOT_WAITING;
}

Finished finish(RunningProgram& program, std::chrono::seconds deadline)
{
    // Helpers that a launcher leaves behind may hold a terminal open: read until the program
    // has ended and its output has gone quiet.
    const auto end_by = std::chrono::steady_clock::now() + deadline;
    bool ended = false;
    bool killed = false;
    int status = 0;
    // Only rounds after the program's end count, and any new output sets the count back to 0. With
    // 100 ms a read, a terminal held open by a helper is left after about 0.3 s of quiet.
    for (int quiet_rounds = 0; quiet_rounds < 3;) {
        // The kill is sent once; the rounds go on until waitpid has reaped the program.
        if (!ended && !killed && std::chrono::steady_clock::now() > end_by) {
            kill(program.pid, SIGKILL);  // a fault made it hang, and the case fails
            killed = true;
        }
        int wait_status = 0;
        // WNOHANG lets reading and waiting take turns. Waiting first could hang, as a program that
        // fills its pipe or terminal blocks until someone reads.
        if (!ended && waitpid(program.pid, &wait_status, WNOHANG) == program.pid) {
            ended = true;
            status = status_of(wait_status);
        }
        const Output output = read_output(program, 100);
        if (output == Output::SHOWN) {
            quiet_rounds = 0;
        } else if (ended) {
            ++quiet_rounds;
        } else if (output == Output::ENDED) {
            // At the end of the output, poll returns at once, so without this sleep the loop would
            // spin until the program ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // nothing more comes; await the end
        }
    }
    close(program.output);
    // Tells the destructor that this descriptor is already closed.
    program.output = -1;
    program.pid = -1;  // reaped
    const std::string err = program.err_path.empty() ? "" : without_launcher_notes(read_file(program.err_path));
    // The output includes what wait_for_output had read before this call.
    return {status, program.shown,
            killed ? err + killed_after(deadline) : err};
}

std::string mode_text(fs::perms permissions)
{
    char text[8];
    // The mask keeps twelve bits, so four octal digits always suffice: rw-r--r-- gives "0644", and
    // with set-user-ID rwxr-xr-x gives "4755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(permissions & fs::perms::mask));
    return text;
}

fs::perms created_file_permissions()
{
    // The mask can be read only by setting it, so it is put back at once. No other thread should
    // create files in between, as they would get a mask of 0. A mask of 022 gives 0666 & ~022 =
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<fs::perms>(0666 & ~mask);
}

Tree snapshot(const fs::path& root)
{
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().lexically_relative(root).generic_string();
        // Links are tested first because the later tests follow them: a link to a folder would
        // otherwise be noted as a directory. FIFOs must be caught before read_file, whose open
        // would block until a writer came.
        if (entry.is_symlink()) {
            tree[path] = "symbolic link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_fifo()) {
            tree[path] = "fifo";
        } else if (entry.is_directory()) {
            tree[path] = "directory";
        } else {
            tree[path] = read_file(entry.path());
            // Files get a second key for their mode, which expected_tree must spell the same way.
            // Modes of directories are not recorded.
            tree[path + " [mode]"] = mode_text(entry.status().permissions());
        }
    }
    return tree;
}

Entry file(std::string path, Bytes bytes, std::optional<fs::perms> permissions)
{
    return {Entry::FILE, std::move(path), std::move(bytes), {}, permissions};
}
Entry directory(std::string path, std::optional<fs::perms> permissions)
{
    return {Entry::DIRECTORY, std::move(path), {}, {}, permissions};
}
Entry symbolic_link(std::string path, std::string target)
{
    return {Entry::SYMBOLIC_LINK, std::move(path), {}, std::move(target)};
}
Entry hard_link(std::string path, std::string target, Bytes bytes)
{
    // The bytes serve expected_tree alone; lay_out links to the target and writes nothing, so they
    // must equal the target's contents.
    return {Entry::HARD_LINK, std::move(path), std::move(bytes), std::move(target)};
}
Entry fifo(std::string path) { return {Entry::FIFO, std::move(path), {}, {}}; }

void lay_out(const fs::path& root, const std::vector<Entry>& entries)
{
    // Order matters: a hard link must come after its target, and a directory that loses its write
    // permission after the entries below it.
    for (const Entry& e : entries) {
        const fs::path path = root / e.path;
        fs::create_directories(path.parent_path());
        switch (e.kind) {
        case Entry::FILE: write_file(path, e.bytes); break;
        case Entry::DIRECTORY: fs::create_directories(path); break;
        // The link's text is stored as given and may point nowhere, whereas a hard link's target
        // is taken relative to root and must exist.
        case Entry::SYMBOLIC_LINK: fs::create_symlink(e.target, path); break;
        case Entry::HARD_LINK: fs::create_hard_link(root / e.target, path); break;
        case Entry::FIFO:
            if (mkfifo(path.c_str(), 0644) != 0) {
                throw std::runtime_error("mkfifo failed");
            }
            break;
        }
        if (e.permissions) {
            // Set explicitly after creation, so the umask has no part in the result.
            fs::permissions(path, *e.permissions);
        }
    }
}

Tree expected_tree(const std::vector<Entry>& entries)
{
    Tree tree;
    for (const Entry& e : entries) {
        // Adds the folders that lay_out creates on the way: "a/b/c.txt" gives "a/b" and "a". Paths
        // must be relative, since the parent of "/" is "/" again and the loop would not end.
        for (fs::path parent = fs::path(e.path).parent_path(); !parent.empty(); parent = parent.parent_path()) {
            tree[parent.generic_string()] = "directory";
        }
        tree[e.path] = e.kind == Entry::DIRECTORY       ? "directory"
                       : e.kind == Entry::SYMBOLIC_LINK ? "symbolic link to " + e.target
                       : e.kind == Entry::FIFO          ? "fifo"
                                                        : text_of(e.bytes);
        if (e.kind == Entry::FILE || e.kind == Entry::HARD_LINK) {
            // Files without permissions of their own are expected with what the current umask
            // leaves. For hard links this means that the target must have that mode too.
            tree[e.path + " [mode]"] = mode_text(e.permissions.value_or(created_file_permissions()));
        }
    }
    return tree;
}

// Equal trees give an empty text. Only sizes are printed, so a changed file of the same length
// shows two equal numbers, and a changed mode shows up under its " [mode]" key.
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

namespace {

std::string environment_or(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

// Made absolute at startup, because the children change to another folder before the exec. The
// constants are initialized in the order written, so kWindowsTool must stay below kTool.
const std::string kTool = fs::absolute(environment_or("LZHSTRIP_TOOL", LZHSTRIP_BINARY)).lexically_normal().string();
const std::string kLauncher = environment_or("LZHSTRIP_LAUNCHER", "");
const bool kWindowsTool = kTool.ends_with(".exe");
const std::string kHolder = environment_or("LZHSTRIP_HOLDER", "");
// A value in the environment overrides the one set at build time, and anything but "1" means no.
const bool kToolMakesUnnamedFiles =
    environment_or("LZHSTRIP_TOOL_UNNAMED_FILES", LZHSTRIP_TOOL_UNNAMED_FILES ? "1" : "0") == "1";

bool gives_unnamed_files(const fs::path& directory)
{
    // O_TMPFILE makes a file without a name in the directory, and it vanishes at the close, so the
    // probe leaves nothing behind. A directory that cannot be written to also gives false.
    const int unnamed = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed < 0) {
        return false;
    }
    close(unnamed);
    return true;
}

std::string file_system_of(const fs::path& directory)
{
    struct statfs status {};
    if (statfs(directory.c_str(), &status) != 0) {
        return "an unknown file system";
    }
    char text[64];
    std::snprintf(text, sizeof text, "a file system of type 0x%lx", static_cast<unsigned long>(status.f_type));
    return text + std::string(gives_unnamed_files(directory) ? ", which gives unnamed files" : ", without unnamed files");
}

std::string windows_path(const fs::path& path)
{
    // The path is normalized while it still has forward slashes, and they are turned only
    // afterwards: "/tmp/x/../a" becomes "Z:\tmp\a".
    std::string name = "Z:" + fs::absolute(path).lexically_normal().string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::string invoked_name(const std::string& tool)
{
    // Windows passes the program's full path.
    return kWindowsTool ? windows_path(tool) : tool;
}

std::string as_printed(const std::string& text)
{
    std::string printed;
    for (const char c : text) {
        if (c == '\n' && kWindowsTool) {
            // For a Windows tool "a\nb" becomes "a\r\nb", to match the line ends in its captured
            // output.
            printed += '\r';
        }
        printed += c;
    }
    return printed;
}

std::string tool_for(const CaseDirectory& dir, const Constraints& constraints)
{
    // nobody may not reach the build tree.
    if (!constraints.unprivileged && constraints.tool_directory.empty()) {
        return kTool;
    }
    // An empty tool_directory means the base folder itself. Only the path is settled and its
    // folder made here; tool_command makes the copy when it sees a path other than kTool.
    const fs::path directory = dir.base() / constraints.tool_directory;
    fs::create_directories(directory);
    return (directory / fs::path(kTool).filename()).lexically_normal().string();
}

Finished run_tool(const CaseDirectory& dir, std::vector<std::string> arguments, const Constraints& constraints)
{
    const std::vector<std::string> command = tool_command(dir, std::move(arguments), constraints);
    // The tool works in dir.work(), while its captured streams go to dir.base().
    return run_program(command.front(), command, dir.work(), dir.base(), constraints);
}
