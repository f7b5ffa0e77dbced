#include "archive_search.hpp"

#include <algorithm>

SearchResult find_archive_start(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t n)
{
    n = std::min(n, BLOCK_SIZE);
    // A "-" at 0 or 1 has no room for the size and checksum bytes in front of it.
    for (std::size_t dash = 2; dash < n; ++dash) {
        if (block[dash] != '-') {
            continue;
        }
        const std::size_t header_size = block[dash - 2];
        const unsigned char checksum = block[dash - 1];
        // A checksum over no bytes checks nothing, and no LZH header is that short. A range past
        // the buffer's end lies outside the window and is not judged.
        if (header_size == 0 || dash + header_size > BLOCK_SIZE) {
            continue;
        }
        const std::size_t summed_end = std::min(dash + header_size, n);
        unsigned char sum = 0;
        for (std::size_t i = dash; i < summed_end; ++i) {
            sum = static_cast<unsigned char>(sum + block[i]);
        }
        if (sum == checksum) {
            const std::size_t start = dash - 2;
            return {start == 0 ? SearchOutcome::ARCHIVE_AT_START : SearchOutcome::ARCHIVE_AT_OFFSET,
                    start};
        }
    }
    return {SearchOutcome::NO_ARCHIVE, 0};
}
