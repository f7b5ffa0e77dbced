#pragma once

// What differs between Windows and POSIX: how the arguments arrive, how a name reaches its file,
// how a message reaches the user, and how the archive comes to stand under the output's name
// whatever ends the run. Each system has one source behind this interface, platform_posix.cpp or
// platform_windows.cpp, which the build chooses. Names are UTF-8 on Windows (see wide_names.hpp)
// and the shell's bytes on POSIX.

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The arguments as texts, and pointers into them like argv's, ending in a null pointer. A copy
// would point into the original, so there is none; a move keeps the texts where they are.
class ProgramArguments {
public:
    explicit ProgramArguments(std::vector<std::string> texts) : texts_(std::move(texts))
    {
        for (const std::string& text : texts_) {
            pointers_.push_back(text.c_str());
        }
        pointers_.push_back(nullptr);
    }
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;
    ProgramArguments(ProgramArguments&&) = default;
    ProgramArguments& operator=(ProgramArguments&&) = default;

    int argc() const { return static_cast<int>(texts_.size()); }
    const char* const* argv() const { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<const char*> pointers_;
};

// Makes the process safe to run, then hands over its arguments. POSIX: a standard stream that
// is closed at start is opened on /dev/null, so that no file the tool opens takes its number
// and receives messages; SIGXFSZ is ignored, so that a file size limit makes a write fail
// instead of ending the process. Windows: the arguments as the system holds them, in UTF-16,
// since the C runtime's argv has passed through the ANSI code page, which maps names onto
// look-alikes.
ProgramArguments start_process(int argc, char** argv);

// Opens an existing file for binary reading.
std::FILE* open_input(const std::string& name);

// Opens what the archive is written to, for binary writing, in a stream without a buffer of its
// own. For a regular output, or none yet, that is a new file of the tool's own in the output's
// directory: on Linux a file without a name (O_TMPFILE), elsewhere ".NAME.XXXXXXXX" beside the
// output; on Windows that named file, marked for deletion through its handle. The output's name
// keeps what it held until close_output puts the whole archive in its place. A symbolic link
// stays a link, and the file it leads to is replaced so. A device, a FIFO or a terminal is
// written directly; a FIFO without a reader makes the open wait for one, and an interruption
// ends that wait. An existing output that the tool may not write is refused; one that it may
// write in a directory that takes no new file is written in place. From then until close_output,
// an interruption (POSIX: SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGALRM, SIGVTALRM,
// SIGPROF, SIGUSR1, SIGUSR2; Windows: Ctrl-C, Ctrl-Break, the console closed) removes the tool's
// own file and ends the process as the interruption would have; one ignored when the tool
// started stays ignored. The name must live until close_output.
std::FILE* open_output(const std::string& name);

// Closes the output. When keep is true and every byte reached the file, the archive is put under
// the output's name in one step, and the call returns true. Otherwise the tool's own file is
// removed, and so is an output written in place, while its name still leads to it; the name
// keeps what it held before.
bool close_output(std::FILE* output, bool keep);

// Whether the output's name leads to the open input, through a hard or a symbolic link too. A
// name that leads to no file is not the input.
bool same_file(std::FILE* input, const std::string& output_name);

// Writes one message line to standard output, with the platform's line end, and flushes it.
// Windows: UTF-16 to a console, whatever its code page; UTF-8 to a file or a pipe.
void print_line(std::string_view line);
