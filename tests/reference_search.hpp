#pragma once

// The search's rule spelled out as plainly as it can be, for the tests and the fuzzer to compare
// the search with.

#include "archive_search.hpp"

#include <cstddef>
#include <span>

// The first "-" at 2 or later within the n bytes, whose size byte is not 0, whose range stays
// inside the block, and whose checksum equals the sum of its range, counting the bytes at or past
// n as 0 whatever the block holds there.
SearchResult reference_search(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t n);
