// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <span>

// The window the archive's first header must start in: the first block the run reads.
inline constexpr std::size_t BLOCK_SIZE = 16384;

enum class SearchOutcome { NO_ARCHIVE, ARCHIVE_AT_START, ARCHIVE_AT_OFFSET };

struct SearchResult {
    SearchOutcome outcome;
    std::size_t offset;  // of the archive's first header; 0 unless ARCHIVE_AT_OFFSET
};

// Finds the first LZH header in the n bytes at the front of block; an n past BLOCK_SIZE counts
// as BLOCK_SIZE, and an n of 0 holds no header. Each "-" is tried in turn. It starts a header of
// level 0 or 1 when it is preceded by a size H and a checksum K that equals the low 8 bits of
// the sum of the H bytes from the "-" on; bytes at or past n count as 0 there, whatever the block
// holds. It starts a header of level 2 or 3 when the header reader reads the whole header, two
// bytes before it, within the n bytes.
SearchResult find_archive_start(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t n);
