#pragma once

// What differs between Windows and POSIX: how the arguments arrive, how a name reaches its file
// and how a message reaches the user; how the archive comes to stand under the output's name
// whatever ends the run is output_file.hpp's. Each system has one source behind this interface,
// platform_posix.cpp or platform_windows.cpp, which the build chooses. Names are UTF-8 on Windows (see wide_names.hpp)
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

// Writes one message line to standard output, with the platform's line end, and flushes it.
// Windows: UTF-16 to a console, whatever its code page; UTF-8 to a file or a pipe.
void print_line(std::string_view line);
