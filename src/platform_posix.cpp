// The platform interface on POSIX systems: Linux, the BSDs, macOS.
#include "platform.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The output as the tool opened it, recorded from its descriptor while the interruptions are
// held. Only a regular file that the tool opened is ever removed, and only while its name still
// leads to it as itself: not through a link, and not once it has been moved away and another
// file put under the name.
volatile std::sig_atomic_t output_open = 0;
const char* volatile output_name = nullptr;
volatile bool output_removable = false;
volatile dev_t output_device = 0;
volatile ino_t output_inode = 0;

// Only lstat and unlink, both safe in a signal handler.
void remove_opened_output()
{
    struct stat status {};
    if (output_removable && lstat(output_name, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_dev == output_device && status.st_ino == output_inode) {
        unlink(output_name);
    }
}

// What ends a run from outside while it writes: besides Ctrl-C, SIGTERM and a closed terminal,
// standard output a pipe whose reader has gone (SIGPIPE) and a CPU-time limit (SIGXCPU).
constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU};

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
    sigset_t pending;
    sigpending(&pending);
    for (const int signal_number : INTERRUPTIONS) {
        if (sigismember(&pending, signal_number) == 1 && sigismember(&previous_mask, signal_number) == 0) {
            return true;
        }
    }
    return false;
}

void remove_output_and_end(int signal_number)
{
    if (output_open != 0) {
        remove_opened_output();
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Blocked while the handler runs; delivered, and fatal, the moment it returns.
    raise(signal_number);
}

// Opens the output with the interruptions held, which a regular file, a device or a FIFO with a
// reader passes at once. Only a FIFO waits for its reader, and that wait lets the interruptions
// through: a FIFO is never removed, so there is nothing to clean up when one ends the wait.
// Records the identity of what it opened. Returns the descriptor, or -1.
int open_without_waiting(const char* name, const sigset_t& previous_mask, const sigset_t& interruptions)
{
    constexpr int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    struct stat status {};
    int descriptor = open(name, flags | O_CREAT | O_TRUNC | O_NONBLOCK, 0666);
    while (descriptor < 0 && errno == ENXIO) {
        sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
        descriptor = open(name, flags);
        const int open_error = descriptor < 0 ? errno : 0;
        sigprocmask(SIG_BLOCK, &interruptions, nullptr);
        const bool still_a_fifo = descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode);
        // A signal that the tool ignores can still end the wait early where the system sees it
        // through a handler of its own, as qemu's user-mode emulator does: that is no failure.
        if (still_a_fifo || (descriptor < 0 && open_error != ENOENT && open_error != EINTR)) {
            break;
        }
        // Something else was put in the FIFO's place meanwhile, or the wait ended early: opened
        // again as an output is.
        if (descriptor >= 0) {
            close(descriptor);
        }
        descriptor = open(name, flags | O_CREAT | O_TRUNC | O_NONBLOCK, 0666);
    }
    if (descriptor < 0) {
        return -1;
    }
    if (fstat(descriptor, &status) != 0) {
        close(descriptor);
        return -1;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    output_removable = S_ISREG(status.st_mode);
    output_device = status.st_dev;
    output_inode = status.st_ino;
    return descriptor;
}

}  // namespace

ProgramArguments start_process(int argc, char** argv)
{
    // A write past a file size limit then fails with EFBIG and is reported like any failed
    // write, where SIGXFSZ's default would end the process with a core dump and leave the
    // partial output. The tool starts no other program that could inherit the setting.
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
            handler.sa_handler = remove_output_and_end;
            handler.sa_mask = interruptions;
            sigaction(signal_number, &handler, nullptr);
        }
    }
    // An interruption that has come already ends the process here, before the open could empty
    // an existing output. One that comes while the open runs waits until the output is known
    // to be open, and then removes it.
    if (interruption_pending(previous_mask)) {
        sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
        sigprocmask(SIG_BLOCK, &interruptions, nullptr);
    }
    output_name = name.c_str();
    const int descriptor = open_without_waiting(output_name, previous_mask, interruptions);
    std::FILE* output = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (output == nullptr && descriptor >= 0) {
        remove_opened_output();
        close(descriptor);
    }
    output_open = output != nullptr;
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    return output;
}

bool close_output(std::FILE* output, bool keep)
{
    // The stream is unbuffered, so the close writes nothing; what it reports is the file
    // system's own failure, as a network file system's at the close.
    const bool stays = std::fclose(output) == 0 && keep;
    if (!stays) {
        remove_opened_output();
    }
    output_open = 0;
    return stays;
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
