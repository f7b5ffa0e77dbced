// SPDX-License-Identifier: MIT
#include "archive_search.hpp"

#include "lzh_header.hpp"

#include <algorithm>

namespace {

// The size byte H and the checksum byte K in front of the "-": K is the low 8 bits of the sum of
// the H bytes from the "-" on.
bool passes_checksum(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t n, std::size_t dash)
{
    const std::size_t header_size = block[dash - 2];
    const unsigned char checksum = block[dash - 1];
    // A checksum over no bytes checks nothing, and no LZH header is that short. A range past the
    // buffer's end lies outside the window and is not judged.
    if (header_size == 0 || dash + header_size > BLOCK_SIZE) {
        return false;
    }
    // Zeros add nothing to the sum: the bytes read are summed, up to n.
    const std::size_t summed_end = std::min(dash + header_size, n);
    return sum8(block.subspan(dash, summed_end - dash)) == checksum;
}

// Levels 2 and 3 hold a 16-bit size where levels 0 and 1 hold the size and the checksum bytes:
// such a header counts when it reads whole within the bytes read, its level, its method's shape,
// its chain of extended headers and its own CRC-16 where it carries one.
bool is_sized_header(std::span<const unsigned char> from_header)
{
    const HeaderReading reading = read_member_header(from_header);
    return reading.verdict == HeaderVerdict::READ && reading.header.level >= 2;
}

}  // namespace

SearchResult find_archive_start(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t n)
{
    n = std::min(n, BLOCK_SIZE);
    // A "-" at 0 or 1 has no room for the size and checksum bytes in front of it.
    for (std::size_t dash = 2; dash < n; ++dash) {
        if (block[dash] != '-') {
            continue;
        }
        if (passes_checksum(block, n, dash) || is_sized_header(block.first(n).subspan(dash - 2))) {
            const std::size_t start = dash - 2;
            return {start == 0 ? SearchOutcome::ARCHIVE_AT_START : SearchOutcome::ARCHIVE_AT_OFFSET,
                    start};
        }
    }
    return {SearchOutcome::NO_ARCHIVE, 0};
}
