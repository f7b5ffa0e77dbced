// SPDX-License-Identifier: MIT
#pragma once

// The walk through an archive's members one step at a time, for a reader that lays a file's
// bytes in a piece at a time (the browser page): what stands at a place, or how many bytes from
// there it needs to say.

#include "lzh_header.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

enum class StepKind {
    MEMBER,       // a member's header, read whole; its data follows, within the file unless data_past_end
    PASSED_OVER,  // PMarc's extractor in front of the members, which readers do not list
    END,          // the archive ends here: its zero byte, the file's end right after a member, or bytes after one that are no header
    STOP,         // the walk cannot go on: reading.verdict says why, or data_past_end before any member
    NEEDS_MORE,   // the bytes given do not tell: give `needed` bytes from here
};

struct WalkStep {
    StepKind kind = StepKind::STOP;
    HeaderReading reading{HeaderVerdict::TRUNCATED, {}};
    // The header reads whole, but its data runs past the file's end: STOP before any member; after
    // one, MEMBER (or PASSED_OVER), the archive's last, its data cut short at the file's end.
    bool data_past_end = false;
    std::size_t needed = 0;      // NEEDS_MORE
    // MEMBER and PASSED_OVER: from here to the next header, or to the file's end where data_past_end.
    std::uint64_t next = 0;
    std::uint64_t padding = 0;   // END without its zero byte: the bytes of padding (is_padding) to the file's end
    std::uint64_t trailing = 0;  // END without its zero byte: the bytes to the file's end, no header and not padding
    // END at the zero byte: from here to where another archive begins right after it, or 0 for none
    // (following_archive).
    std::uint64_t following = 0;
};

// The most zero bytes between an archive's zero byte and the archive that follows it: the Amiga's
// executables pad to 4 bytes, and amiga-1.run's payload starts 2 bytes after its extractor's
// archive's zero byte.
inline constexpr std::size_t MOST_BETWEEN = 3;

// One step at a place in a file. `bytes` are the file's from there, as many as the reader laid in;
// `left` is how many the file holds from there on; `most` is the most the reader can lay in at
// once. Anything but a header read whole or the archive's end is only said from the most bytes
// there are. `after_member`: a member that readers list (not PMarc's extractor) came before, so
// that the file's end here ends the archive, and so does any header that fails here, as lhasa
// lists the members before it and stops: the bytes to the file's end are padding when they are
// all laid in and all padding, else trailing bytes. A header that reads whole but whose data runs
// past the file's end stops the walk before any member, since bytes that claim more than the file
// holds are no archive; after a member it is the archive's last member, its data cut short, as
// lhasa lists it and says what of its data is missing: the members before it are given whole.
// At an archive's zero byte, another archive is said to follow when, right after the zero byte or
// past at most MOST_BETWEEN more zero bytes, a member's header reads whole (not PMarc's extractor):
// nothing else between, so that no stretch of other bytes is read as an archive. Whether its walk
// is whole is for the walk from there to say.
WalkStep walk_step(std::span<const unsigned char> bytes, std::uint64_t left, std::size_t most, bool after_member);
