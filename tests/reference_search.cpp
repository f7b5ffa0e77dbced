// SPDX-License-Identifier: MIT
#include "reference_search.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using Block = std::span<const unsigned char, BLOCK_SIZE>;

// A number stored with its least significant byte first.
std::uint64_t number_at(Block block, std::size_t at, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = size; i > 0; --i) {
        value = value * 256 + block[at + i - 1];
    }
    return value;
}

// Levels 0 and 1: the size byte, the checksum byte, and the sum of that many bytes from the "-",
// 0 past n.
bool passes_checksum(Block block, std::size_t n, std::size_t start)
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

// CRC-16 with polynomial 0xA001, reflected, from 0, written out here a second time on purpose:
// this file is the oracle the search is checked against, so it shares none of the reader's code.
// The two bytes at skip count as 0.
unsigned header_crc(Block block, std::size_t from, std::size_t to, std::size_t skip)
{
    unsigned crc = 0;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= i == skip || i == skip + 1 ? 0 : block[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
    }
    return crc;
}

struct Extended {
    std::size_t at;    // its type byte
    std::uint64_t size;  // type, data and the next size
};

// A header of level 2 or 3 that starts at `start`, judged by these rules:
//  - It is no end of an archive: its first byte is not 0.
//  - Its method is "-", three printable ASCII characters and "-"; but "-pms-" is PMarc's
//    extractor, which readers take as such whatever the level byte says, so never this header.
//  - Its level byte (at 20) is 2 or 3. Level 2 states its whole size in the 16-bit number at 0 and
//    its first extended header's size at 24, in 2 bytes; level 3 holds 4 at 0, its whole size in
//    the 32-bit number at 24 and its first extended header's size at 28, in 4 bytes. The size it
//    states covers at least these fields.
//  - Its extended headers follow one another, each as long as the size before it says and at
//    least as long as its type byte and the next size, until a size of 0. None reaches past the
//    n bytes, nor past the size stated, except by the 2 bytes that LHa 2.01 for OS-9/68k adds.
//  - The last of them ends where the size stated does; at level 2 also 2 bytes past it (LHa 2.01
//    for OS-9/68k), or 1 byte before it when that byte, within n, is 0 (LHA for Unix pads a size
//    whose low byte would be 0).
//  - An extended header of type 0 with two bytes of data or more carries the header's CRC-16 in
//    those two: over the whole header, to the farther of its stated size and its last extended
//    header's end, with those two bytes counted as 0. The last such one is the one checked.
bool is_sized_header(Block block, std::size_t n, std::size_t start)
{
    const auto has = [&](std::size_t offset, std::size_t count) { return start + offset + count <= n; };
    if (!has(0, 22) || block[start] == 0) {
        return false;
    }
    const std::string_view method(reinterpret_cast<const char*>(block.data()) + start + 2, 5);
    bool shaped = method.front() == '-' && method.back() == '-' && method != "-pms-";
    for (const char c : method.substr(1, 3)) {
        shaped = shaped && c >= 0x21 && c <= 0x7E;
    }
    const unsigned level = block[start + 20];
    if (!shaped || (level != 2 && level != 3)) {
        return false;
    }
    const std::size_t width = level == 2 ? 2 : 4;
    const std::size_t fixed = level == 2 ? 24 : 28;
    if (!has(fixed, width) || (level == 3 && number_at(block, start, 2) != 4)) {
        return false;
    }
    const std::uint64_t stated = level == 2 ? number_at(block, start, 2) : number_at(block, start + 24, 4);
    if (stated < fixed + width) {
        return false;
    }

    std::vector<Extended> chain;
    const std::uint64_t reach = stated + 2;
    std::uint64_t end = fixed + width;
    for (std::uint64_t size = number_at(block, start + fixed, width); size != 0;) {
        if (size < 1 + width || end + size > reach || !has(0, end + size)) {
            return false;
        }
        chain.push_back({start + end, size});
        end += size;
        size = number_at(block, start + end - width, width);
    }

    const bool padded = end + 1 == stated && has(0, stated) && block[start + end] == 0;
    if (!(end == stated || (level == 2 && (end == stated + 2 || padded)))) {
        return false;
    }
    std::size_t crc_at = 0;
    for (const Extended& e : chain) {
        if (block[e.at] == 0 && e.size >= 1 + 2 + width) {
            crc_at = e.at + 1;
        }
    }
    return crc_at == 0 ||
           header_crc(block, start, start + std::max(stated, end), crc_at) == number_at(block, crc_at, 2);
}

}  // namespace

SearchResult reference_search(Block block, std::size_t n)
{
    for (std::size_t start = 0; start + 2 < n; ++start) {
        if (block[start + 2] == '-' && (passes_checksum(block, n, start) || is_sized_header(block, n, start))) {
            return {start == 0 ? SearchOutcome::ARCHIVE_AT_START : SearchOutcome::ARCHIVE_AT_OFFSET, start};
        }
    }
    return {SearchOutcome::NO_ARCHIVE, 0};
}
