#include "reference_search.hpp"

#include <algorithm>

namespace {

unsigned long little_endian(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t at, std::size_t size)
{
    unsigned long value = 0;
    for (std::size_t i = size; i > 0; --i) {
        value = value * 256 + block[at + i - 1];
    }
    return value;
}

// The size byte, the checksum byte, and the sum of that many bytes from the "-", 0 past n.
bool passes_checksum(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t n, std::size_t start)
{
    const std::size_t dash = start + 2;
    const unsigned size = block[start];
    if (size == 0 || dash + size > BLOCK_SIZE) {
        return false;
    }
    unsigned long sum = 0;
    for (std::size_t at = dash; at < dash + size; ++at) {
        sum += at < n ? block[at] : 0;
    }
    return sum % 256 == block[start + 1];
}

// A level-2 or level-3 header read plainly: its level, its method's shape, its extended headers
// one by one to where it ends, all within n, and its CRC-16 where it carries one.
bool is_sized_header(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t n, std::size_t start)
{
    if (start + 22 > n) {
        return false;
    }
    const unsigned level = block[start + 20];
    if (level != 2 && level != 3) {
        return false;
    }
    for (std::size_t at = start + 3; at < start + 6; ++at) {
        if (block[at] < 0x21 || block[at] > 0x7E) {
            return false;
        }
    }
    if (block[start + 6] != '-') {
        return false;
    }
    const std::size_t size_bytes = level == 3 ? 4 : 2;
    const std::size_t first_size_at = start + (level == 3 ? 28 : 24);
    if (first_size_at + size_bytes > n || (level == 3 && little_endian(block, start, 2) != 4)) {
        return false;
    }
    const std::size_t stated = level == 3 ? little_endian(block, start + 24, 4) : little_endian(block, start, 2);
    // LHa 2.01 for OS-9/68k runs 2 bytes past the size a level-2 header states.
    const std::size_t limit = std::min(n, start + stated + (level == 2 ? 2 : 0));
    std::size_t at = first_size_at + size_bytes;
    std::size_t crc_at = 0;
    for (unsigned long size = little_endian(block, first_size_at, size_bytes); size != 0;) {
        if (size < 1 + size_bytes || at + size > limit) {
            return false;
        }
        if (block[at] == 0 && size >= 3 + size_bytes) {
            crc_at = at + 1;
        }
        const unsigned long next = little_endian(block, at + size - size_bytes, size_bytes);
        at += size;
        size = next;
    }
    const std::size_t end = at - start;
    const bool padded = level == 2 && end + 1 == stated && start + stated <= n && block[at] == 0;
    if (end != stated && !(level == 2 && end == stated + 2) && !padded) {
        return false;
    }
    if (crc_at == 0) {
        return true;
    }
    unsigned crc = 0;
    for (std::size_t i = start; i < start + std::max(stated, end); ++i) {
        crc ^= i == crc_at || i == crc_at + 1 ? 0 : block[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
    }
    return crc == little_endian(block, crc_at, 2);
}

}  // namespace

SearchResult reference_search(std::span<const unsigned char, BLOCK_SIZE> block, std::size_t n)
{
    for (std::size_t start = 0; start + 2 < n; ++start) {
        if (block[start + 2] == '-' && (passes_checksum(block, n, start) || is_sized_header(block, n, start))) {
            return {start == 0 ? SearchOutcome::ARCHIVE_AT_START : SearchOutcome::ARCHIVE_AT_OFFSET, start};
        }
    }
    return {SearchOutcome::NO_ARCHIVE, 0};
}
