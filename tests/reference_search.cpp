#include "reference_search.hpp"

SearchResult reference_search(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t n)
{
    for (std::size_t start = 0; start + 2 < n; ++start) {
        const std::size_t dash = start + 2;
        const unsigned size = block[start];
        if (block[dash] != '-' || size == 0 || dash + size > BLOCK_SIZE) {
            continue;
        }
        unsigned long sum = 0;
        for (std::size_t at = dash; at < dash + size; ++at) {
            sum += at < n ? block[at] : 0;
        }
        if (sum % 256 == block[start + 1]) {
            return {start == 0 ? SearchOutcome::ARCHIVE_AT_START : SearchOutcome::ARCHIVE_AT_OFFSET, start};
        }
    }
    return {SearchOutcome::NO_ARCHIVE, 0};
}
