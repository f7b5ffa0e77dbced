#pragma once

// The output's life, from the open of what the archive is written to until the archive stands
// under the output's name or the name is left as it was. One object a run; each system has one
// source behind this interface, output_posix.cpp or output_windows.cpp, which the build chooses.
// Only the interruption handler keeps a pointer to the live output, to take away what the tool
// made. Compare git's tempfile and lockfile (a file of its own beside the target, renamed over
// it by commit, removed by rollback and by a handler for the signals) and SQLite's unixFile.

#include "output_way.hpp"

#include <cstdio>
#include <memory>
#include <string>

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

    struct System;  // what the system keeps of the output, in its own source

private:
    OutputFile(std::FILE* stream, std::unique_ptr<System> system);
    // Each change of state is checked: OPEN goes to COMMITTED or DISCARDED, once.
    void leave(OutputState next);

    std::FILE* stream_;
    std::unique_ptr<System> system_;
    OutputState state_ = OutputState::OPEN;
};

// Whether the output's name leads to the open input, through a hard or a symbolic link too. A
// name that leads to no file is not the input.
bool same_file(std::FILE* input, const std::string& output_name);
