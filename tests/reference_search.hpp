// SPDX-License-Identifier: MIT
#pragma once

// The search's rule spelled out as plainly as it can be, for the tests and the fuzzer to compare
// the search with. It states the header rules in its own words and shares no code with the
// header reader, so that where the two differ, one of them is wrong.

#include "archive_search.hpp"

#include <cstddef>
#include <span>

// The first "-" at 2 or later within the n bytes that either has a size byte other than 0, a
// range inside the block and a checksum equal to the sum of its range, counting the bytes at or
// past n as 0 whatever the block holds there; or is the method's first byte in a level-2 or
// level-3 header that lies whole within the n bytes (and is not PMarc's "-pms-" extractor).
SearchResult reference_search(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t n);
