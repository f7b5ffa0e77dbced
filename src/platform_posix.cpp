// The platform interface on POSIX systems: Linux, the BSDs, macOS.
#include "platform.hpp"
#include "own_file_name.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Set by the build: whether the system offers files without a name (Linux's O_TMPFILE).
#ifndef LZHSTRIP_UNNAMED_FILES
#define LZHSTRIP_UNNAMED_FILES 0
#endif

namespace {

// How the archive reaches the output's name.
enum class OutputWay {
    UNNAMED,      // a file without a name in the output's directory, linked in at the end
    NEW_NAMED,    // a file of the tool's own beside the output, renamed over it at the end
    IN_PLACE,     // the existing output itself, emptied: its directory takes no new file
    NOT_REGULAR,  // a device, a FIFO or a terminal, written directly and never removed
};

struct PendingOutput {
    OutputWay way = OutputWay::NOT_REGULAR;
    std::string target;    // the name the archive ends up under: the output, its links followed
    std::string new_name;  // NEW_NAMED: the tool's own file beside the target
};
PendingOutput pending;

// What the interruption handler removes: the tool's own named file, or the output it writes in
// place, recorded from its descriptor while the interruptions are held. It goes only while its
// name still leads to it as itself: not once another file has been put under the name.
volatile std::sig_atomic_t output_open = 0;
const char* volatile removable_name = nullptr;
volatile dev_t removable_device = 0;
volatile ino_t removable_inode = 0;

// Only lstat and unlink, both safe in a signal handler.
void remove_own_file()
{
    struct stat status {};
    if (removable_name != nullptr && lstat(removable_name, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_dev == removable_device && status.st_ino == removable_inode) {
        unlink(removable_name);
    }
}

// What ends a process by default and is sent to end a run from outside: Ctrl-C and Ctrl-\, a
// kill, a closed terminal, standard output a pipe whose reader has gone, a CPU-time limit, the
// timers and the user signals that wrappers use.
constexpr int INTERRUPTIONS[] = {SIGINT,  SIGQUIT,   SIGTERM, SIGHUP,  SIGPIPE, SIGXCPU,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2};

sigset_t interruption_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : INTERRUPTIONS) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// One of them is waiting that the mask the tool started with let through.
bool interruption_pending(const sigset_t& previous_mask)
{
    sigset_t waiting;
    sigpending(&waiting);
    for (const int signal_number : INTERRUPTIONS) {
        if (sigismember(&waiting, signal_number) == 1 && sigismember(&previous_mask, signal_number) == 0) {
            return true;
        }
    }
    return false;
}

void remove_own_file_and_end(int signal_number)
{
    if (output_open != 0) {
        remove_own_file();
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Blocked while the handler runs; delivered, and fatal, the moment it returns.
    raise(signal_number);
}

// Records the file that an interruption or a failure removes; none for an empty name.
void record_removable(const std::string& name, int descriptor)
{
    struct stat status {};
    if (name.empty() || fstat(descriptor, &status) != 0) {
        removable_name = nullptr;
        return;
    }
    removable_device = status.st_dev;
    removable_inode = status.st_ino;
    removable_name = name.c_str();
}

// The name with its symbolic links followed to the name that holds no link: the archive is put
// in place there, and every link keeps leading to it. A name that leads nowhere stays as it is.
std::string without_links(const std::string& name)
{
    std::string path = name;
    for (int hop = 0; hop < 40; ++hop) {
        char target[4096];
        const ssize_t size = readlink(path.c_str(), target, sizeof target);
        if (size < 0 || static_cast<std::size_t>(size) == sizeof target) {
            return path;
        }
        const std::string link(target, static_cast<std::size_t>(size));
        const std::size_t slash = path.rfind('/');
        path = (!link.empty() && link.front() == '/') || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    return path;
}

// A new name for the tool's own file beside the target at each attempt, and from run to run.
std::string new_name_beside(const std::string& target, unsigned attempt)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long long entropy = (static_cast<unsigned long long>(now.tv_sec) << 32) ^
                                       static_cast<unsigned long long>(now.tv_nsec) ^
                                       (static_cast<unsigned long long>(getpid()) << 40) ^ (attempt * 7919ULL);
    return own_file_name(target, "/", entropy);
}

// Creates a file of the tool's own under a new name beside the target; never opens one that
// was there.
int create_named_beside(const std::string& target, mode_t mode, std::string& name)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = new_name_beside(target, attempt);
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    return -1;
}

// The path through which an open file without a name gets one.
std::string descriptor_path(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

#if LZHSTRIP_UNNAMED_FILES
std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A file without a name in the target's directory, where the file system gives one and the
// system can name it later; -1 otherwise.
int create_unnamed_beside(const std::string& target, mode_t mode)
{
    const int descriptor = open(directory_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (descriptor >= 0 && access(descriptor_path(descriptor).c_str(), F_OK) != 0) {
        close(descriptor);  // no /proc to give it a name through
        return -1;
    }
    return descriptor;
}
#else
int create_unnamed_beside(const std::string&, mode_t) { return -1; }
#endif

// The new file that takes the archive, in the target's directory, so on the same file system.
// An existing output's permission bits, owner and group pass to it where the tool may set them.
int create_beside(const std::string& target, const struct stat* existing)
{
    // Readable by others only once the existing output's own bits say so.
    const mode_t mode = existing != nullptr ? 0600 : 0666;
    int descriptor = create_unnamed_beside(target, mode);
    pending.way = OutputWay::UNNAMED;
    if (descriptor < 0) {
        descriptor = create_named_beside(target, mode, pending.new_name);
        pending.way = OutputWay::NEW_NAMED;
    }
    if (descriptor >= 0 && existing != nullptr) {
        if (fchown(descriptor, existing->st_uid, existing->st_gid) != 0) {
            [[maybe_unused]] const int group_only = fchown(descriptor, static_cast<uid_t>(-1), existing->st_gid);
        }
        fchmod(descriptor, existing->st_mode & 0777);
    }
    return descriptor;
}

constexpr int RESTART = -2;

// A device, a terminal or a FIFO with a reader opens at once, with the interruptions held. Only a
// FIFO without a reader waits, and that wait lets the interruptions through: nothing has been
// made yet that they would have to take care of. When the wait ends, the name may lead to
// something else by then: RESTART, and the output is settled anew.
int open_not_regular(const std::string& target, const sigset_t& previous_mask, const sigset_t& interruptions)
{
    constexpr int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    int descriptor = open(target.c_str(), flags | O_NONBLOCK);
    struct stat opened {};
    if (descriptor < 0 && errno == ENXIO) {
        sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
        descriptor = open(target.c_str(), flags);
        const int open_error = errno;
        sigprocmask(SIG_BLOCK, &interruptions, nullptr);
        // A signal that the tool ignores can still end the wait early where the system sees it
        // through a handler of its own, as qemu's user-mode emulator does: that is no failure.
        if (descriptor < 0) {
            return open_error == ENOENT || open_error == EINTR ? RESTART : -1;
        }
        struct stat named {};
        if (fstat(descriptor, &opened) != 0 || stat(target.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino) {
            close(descriptor);
            return RESTART;
        }
    }
    if (descriptor < 0) {
        return -1;
    }
    if (fstat(descriptor, &opened) != 0 || S_ISREG(opened.st_mode)) {
        close(descriptor);
        return S_ISREG(opened.st_mode) ? RESTART : -1;
    }
    // The copy's writes wait for a slow reader instead of failing.
    const int status_flags = fcntl(descriptor, F_GETFL);
    if (status_flags < 0 || fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return -1;
    }
    pending.way = OutputWay::NOT_REGULAR;
    return descriptor;
}

// Settles where the archive goes and opens it: a new file beside the output for a regular output
// or none, the output itself for anything else. Returns the descriptor, or -1.
int open_for_archive(const std::string& name, const sigset_t& previous_mask, const sigset_t& interruptions)
{
    for (;;) {
        pending = PendingOutput{};
        pending.target = without_links(name);
        struct stat existing {};
        const bool exists = stat(pending.target.c_str(), &existing) == 0;
        if (exists && !S_ISREG(existing.st_mode)) {
            const int descriptor = open_not_regular(pending.target, previous_mask, interruptions);
            if (descriptor == RESTART) {
                continue;
            }
            return descriptor;
        }
        // The tool replaces only an output that it could write: a read-only one is refused.
        if (exists && faccessat(AT_FDCWD, pending.target.c_str(), W_OK, AT_EACCESS) != 0) {
            return -1;
        }
        const int descriptor = create_beside(pending.target, exists ? &existing : nullptr);
        // Only a directory that refuses a new file, with an output in it that may be written, has
        // the output written in place; a full disk or any other failure is no reason to.
        if (descriptor >= 0 || !exists || (errno != EACCES && errno != EPERM)) {
            record_removable(pending.new_name, descriptor);
            return descriptor;
        }
        pending.way = OutputWay::IN_PLACE;
        const int in_place = open(pending.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        record_removable(pending.target, in_place);
        return in_place;
    }
}

// Puts the finished archive under the target's name, in one step that the name's readers see
// whole. held: the open descriptor of an unnamed file.
bool put_in_place(int held)
{
    if (pending.way == OutputWay::NEW_NAMED) {
        return rename(pending.new_name.c_str(), pending.target.c_str()) == 0;
    }
    if (pending.way != OutputWay::UNNAMED) {
        return true;
    }
    const std::string path = descriptor_path(held);
    if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, pending.target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    // A link cannot replace an existing file: a name of the tool's own first, then renamed over.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        pending.new_name = new_name_beside(pending.target, attempt);
        if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, pending.new_name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (rename(pending.new_name.c_str(), pending.target.c_str()) == 0) {
                return true;
            }
            unlink(pending.new_name.c_str());
            return false;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

}  // namespace

ProgramArguments start_process(int argc, char** argv)
{
    // A write past a file size limit then fails with EFBIG and is reported like any failed
    // write, where SIGXFSZ's default would end the process with a core dump. The tool starts no
    // other program that could inherit the setting.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // open takes the lowest free number, which is this one, the ones below being open.
            if (open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor) {
                _exit(1);
            }
        }
    }
    return ProgramArguments({argv, argv + argc});
}

std::FILE* open_input(const std::string& name) { return std::fopen(name.c_str(), "rb"); }

std::FILE* open_output(const std::string& name)
{
    const sigset_t interruptions = interruption_set();
    sigset_t previous_mask;
    sigprocmask(SIG_BLOCK, &interruptions, &previous_mask);
    for (const int signal_number : INTERRUPTIONS) {
        struct sigaction current {};
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler != SIG_IGN) {
            struct sigaction handler {};
            handler.sa_handler = remove_own_file_and_end;
            handler.sa_mask = interruptions;
            sigaction(signal_number, &handler, nullptr);
        }
    }
    // An interruption that has come already ends the process here, before anything is made. One
    // that comes while the file is made waits until it is recorded, and then removes it.
    if (interruption_pending(previous_mask)) {
        sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
        sigprocmask(SIG_BLOCK, &interruptions, nullptr);
    }
    const int descriptor = open_for_archive(name, previous_mask, interruptions);
    std::FILE* output = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (output == nullptr && descriptor >= 0) {
        remove_own_file();
        close(descriptor);
    }
    if (output != nullptr) {
        // The copy writes whole chunks straight to the file, and close_output relies on a close
        // that has nothing left to write.
        std::setvbuf(output, nullptr, _IONBF, 0);
    }
    output_open = output != nullptr;
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    return output;
}

bool close_output(std::FILE* output, bool keep)
{
    // An unnamed file is given its name through an open descriptor, which outlives the stream.
    const int held = pending.way == OutputWay::UNNAMED ? dup(fileno(output)) : -1;
    // What the close reports is the file system's own failure, as a network file system's.
    bool complete = std::fclose(output) == 0 && keep && (pending.way != OutputWay::UNNAMED || held >= 0);

    const sigset_t interruptions = interruption_set();
    sigset_t previous_mask;
    sigprocmask(SIG_BLOCK, &interruptions, &previous_mask);
    complete = complete && put_in_place(held);
    if (!complete) {
        remove_own_file();
    }
    output_open = 0;
    removable_name = nullptr;
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    if (held >= 0) {
        close(held);
    }
    return complete;
}

bool same_file(std::FILE* input, const std::string& output_name)
{
    struct stat opened {};
    struct stat named {};
    return fstat(fileno(input), &opened) == 0 && stat(output_name.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void print_line(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
