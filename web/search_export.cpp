// The archive search, exported to the page's script: the script lays the first bytes of a file
// into the block buffer and asks where the archive begins.
#include "archive_search.hpp"

#include <array>
#include <cstddef>

namespace {

std::array<unsigned char, BLOCK_SIZE> block{};

}  // namespace

extern "C" {

unsigned char* block_buffer() { return block.data(); }

// The window the search looks at: the most the script may lay into the block buffer.
std::size_t block_size() { return BLOCK_SIZE; }

// The n bytes at the block's front are the file's first; whatever the buffer holds behind them
// counts as 0. Answers -1 when no header passes, else the offset of the archive's first header:
// 0 for a file that is a plain archive already.
long search_block(std::size_t n)
{
    const SearchResult start = find_archive_start(block, n);
    return start.outcome == SearchOutcome::NO_ARCHIVE ? -1 : static_cast<long>(start.offset);
}

}
