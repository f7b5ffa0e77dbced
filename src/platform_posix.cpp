// The platform interface on POSIX systems: Linux, the BSDs, macOS.
#include "platform.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only lstat and unlink, both safe in a signal handler.
void remove_regular_file(const char* name)
{
    struct stat status {};
    if (lstat(name, &status) == 0 && S_ISREG(status.st_mode)) {
        unlink(name);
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

volatile std::sig_atomic_t output_open = 0;
const char* volatile open_output_name = nullptr;

void remove_output_and_end(int signal_number)
{
    if (output_open != 0) {
        remove_regular_file(open_output_name);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Blocked while the handler runs; delivered, and fatal, the moment it returns.
    raise(signal_number);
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
    return arguments_of({argv, argv + argc});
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
    open_output_name = name.c_str();
    std::FILE* output = std::fopen(name.c_str(), "wb");
    output_open = output != nullptr;
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    return output;
}

bool close_output(std::FILE* output, bool keep)
{
    // fclose reports a failure of the last bytes' write as its own.
    const bool stays = std::fclose(output) == 0 && keep;
    if (!stays) {
        remove_regular_file(open_output_name);
    }
    output_open = 0;
    return stays;
}

bool same_file(const std::string& first_name, const std::string& second_name)
{
    struct stat first {};
    struct stat second {};
    return stat(first_name.c_str(), &first) == 0 && stat(second_name.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void print_line(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
