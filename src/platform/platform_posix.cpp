// SPDX-License-Identifier: MIT
// The platform interface on POSIX systems: Linux, the BSDs, macOS.
#include "platform.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the messages go: standard output, or standard error where that is the input.
std::FILE* messages = stdout;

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

void print_line(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), messages);
    std::fputc('\n', messages);
    std::fflush(messages);
}

void keep_messages_out_of(std::FILE* input)
{
    struct stat read_from {};
    struct stat printed_to {};
    if (fstat(fileno(input), &read_from) == 0 && fstat(STDOUT_FILENO, &printed_to) == 0 &&
        read_from.st_dev == printed_to.st_dev && read_from.st_ino == printed_to.st_ino) {
        messages = stderr;
    }
}
