// SPDX-License-Identifier: MIT
#pragma once

// How the archive reaches the output's name, chosen alike on every system from what that system
// found out about the output before anything is made, and the states an output passes through.

enum class OutputWay {
    REFUSED,     // "Can't open": an existing output that the tool may not write
    NEW_BESIDE,  // a new file of the tool's own in the output's directory, put under the name at the end
    IN_PLACE,    // the existing output itself, emptied: the tool may write it but not replace it
    DIRECTLY,    // no regular file (a device, a FIFO, a terminal): written as it is, never removed
    DESCRIPTOR,  // a descriptor the tool holds, that the name reaches: written as that descriptor writes
};

// What the system found, following the name as its kernel follows it.
struct FoundOutput {
    bool exists = false;
    bool regular = true;           // a file on a disk, not a device, a FIFO or a terminal
    bool held_descriptor = false;  // the name reaches a descriptor that the process holds
    bool writable = true;          // the tool may write the existing output
    // A new file may take the existing output's name: not where the name is a mount point, the
    // directory lets no name go (append-only), or a sticky directory keeps another's file.
    bool replaceable = true;
};

OutputWay choose_output_way(const FoundOutput& found);

// When the new file beside an existing output cannot be made: only a directory that refuses a
// new file, with an output in it that the tool may write, has the output written in place; a
// full disk or any other failure is no reason to.
bool in_place_when_refused(const FoundOutput& found, bool refused_for_permission);

enum class OutputState {
    OPEN,       // the copy writes to it
    COMMITTED,  // the archive stands under the output's name
    DISCARDED,  // the name holds what it held before
};

// Whether an output may pass from one state to the other: from OPEN only, and once.
bool may_pass(OutputState from, OutputState to);
