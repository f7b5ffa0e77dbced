#pragma once

// What differs between Windows and POSIX: how the arguments arrive, how a name reaches its file,
// how a message reaches the user, and what an interruption does to a half-written output. Each
// system has one source behind this interface, platform_posix.cpp or platform_windows.cpp,
// which the build chooses. Names are UTF-8 on Windows (see wide_names.hpp) and the shell's bytes
// on POSIX.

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

// Creates or empties the output for binary writing. From then until close_output, an
// interruption (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU; on Windows Ctrl-C, Ctrl-Break, the
// console closed) removes the partial output and ends the process as it would have ended
// anyway. One that comes before the open, or while it waits (for a FIFO's reader), ends the
// process with every file as it was; a signal ignored when the tool started stays ignored. The
// name must live until close_output.
std::FILE* open_output(const std::string& name);

// Closes the output. It stays when keep is true and every byte reached the file; otherwise it
// is removed. Returns whether it stayed. A partial output is removed only when it is a regular
// file that the name still leads to itself: a device, a FIFO, a link, or a file that has been
// put under the name since the open, stays.
bool close_output(std::FILE* output, bool keep);

// Whether the output's name leads to the open input, through a hard or a symbolic link too. A
// name that leads to no file is not the input.
bool same_file(std::FILE* input, const std::string& output_name);

// Writes one message line to standard output, with the platform's line end, and flushes it.
// Windows: UTF-16 to a console, whatever its code page; UTF-8 to a file or a pipe.
void print_line(std::string_view line);
