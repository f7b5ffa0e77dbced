// SPDX-License-Identifier: MIT
#pragma once

// What differs between Windows and POSIX: how the arguments arrive, how a name reaches its file,
// how a message reaches the user, how a name is quoted for the system's shell, and how the
// archive comes to stand under the output's name whatever ends the run. The build chooses each
// system's sources in platform/: platform_*.cpp for the process, the input and the messages,
// output_posix.cpp and output_windows.cpp for the system's part of the output's life (the part
// every system shares is output_file.cpp), shell_argument_*.cpp for the quoting (which holds no
// system call, so the tests build the Windows one on any host). Names are UTF-8 on Windows (see
// wide_names.hpp) and the shell's bytes on POSIX.

#include "output_way.hpp"

#include <cstdio>
#include <memory>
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

// Where standard output is the open input itself (`lzhstrip in.sfx out >> in.sfx`), the
// messages go to standard error from then on: no message may change the input.
void keep_messages_out_of(std::FILE* input);

// How a name is written on a command line that the user may paste into the usual shell of the
// system, so that the shell hands the tool that very name and runs nothing else.
std::string shell_argument(const std::string& name);

// The output's life, from the open of what the archive is written to until the archive stands
// under the output's name or the name is left as it was: one object a run. Its states, and the
// commit, discard and end that pass through them, are the same on every system (output_file.cpp);
// the open, and what the system keeps and does for the rest, are each system's (output_posix.cpp,
// output_windows.cpp). Only the interruption handler keeps a pointer to the live output, to take
// away what the tool made. Compare git's tempfile and lockfile (a file of its own beside the
// target, renamed over it by commit, removed by rollback and by a handler for the signals) and
// SQLite's unixFile.
class OutputFile {
public:
    // Opens what the archive is written to, for binary writing, in a stream without a buffer of
    // its own; none when the output cannot be opened ("Can't open"). The kernel follows the
    // name's links, as for any program's open, and what it refuses (a loop, a chain too long, a
    // protected link) is refused. For a regular output, or none yet, that is a new file of the
    // tool's own in the output's directory: on Linux a file without a name (O_TMPFILE),
    // elsewhere ".NAME.XXXXXXXX" beside the output; on Windows that named file, marked for
    // deletion through its handle. The output's name keeps what it held until commit puts the
    // whole archive in its place; an existing output's permissions, set-id bits, access ACL and
    // user attributes pass to it, never more open while written. A symbolic link stays a link,
    // and the file it leads to is replaced so. A descriptor that the name reaches (/dev/stdout,
    // /dev/fd/N) is written as it is, appending where it appends. A device, a FIFO or a terminal
    // is written directly; a FIFO without a reader makes the open wait for one, and an
    // interruption ends that wait. An existing output that the tool may not write is refused;
    // one that it may write but not replace (in a directory that takes no new file or lets none
    // go, a mount point, another user's in a sticky directory) is written in place. From then
    // until commit or discard, an interruption (POSIX: every signal that ends a process and that
    // a handler can see; Windows: Ctrl-C, Ctrl-Break, the console closed) removes the tool's own
    // file and ends the process as the interruption would have; one ignored when the tool
    // started stays ignored.
    static std::unique_ptr<OutputFile> open(const std::string& name);

    // The stream the copy writes to, until commit or discard.
    std::FILE* stream() const { return stream_; }

    // Closes the stream; when every byte reached the file, puts the archive under the output's
    // name in one step and returns true. Otherwise, as discard.
    bool commit();
    // Closes the stream and removes the tool's own file, and an output written in place while
    // its name still leads to it; the name keeps what it held before.
    void discard();

    // An output neither committed nor discarded is discarded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    struct System;  // what the system keeps of the output, complete in its own source only

private:
    // The seam between the shared life and each system's source, which defines both where
    // System is complete. Closes the stream; with keep, puts the archive under the output's name
    // when every byte reached the file, and returns whether it stands there; otherwise takes away
    // what the tool made. Either way the interruption handler has nothing left to take care of.
    static bool close_system(System& system, std::FILE* stream, bool keep);
    // Deletes what the system kept, once the stream is closed.
    struct SystemRelease {
        void operator()(System* system) const;
    };
    using SystemPointer = std::unique_ptr<System, SystemRelease>;

    OutputFile(std::FILE* stream, SystemPointer system);
    // Each change of state is checked: OPEN goes to COMMITTED or DISCARDED, once.
    void leave(OutputState next);

    std::FILE* stream_;
    SystemPointer system_;
    OutputState state_ = OutputState::OPEN;
};

// Whether the output's name leads to the open input, through a hard or a symbolic link too. A
// name that leads to no file is not the input.
bool same_file(std::FILE* input, const std::string& output_name);
