// SPDX-License-Identifier: MIT
#include "crc32.hpp"

#include <array>
#include <cstddef>

namespace {

using Table = std::array<std::uint32_t, 256>;

// tables[0][b] is the CRC register's change for the byte b; tables[k][b], for b followed by k
// zero bytes, so that eight bytes are taken in one step of eight independent look-ups.
constexpr std::array<Table, 8> TABLES = [] {
    std::array<Table, 8> tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320 : c >> 1;
        }
        tables[0][i] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t before = tables[k - 1][i];
            tables[k][i] = (before >> 8) ^ tables[0][before & 0xFF];
        }
    }
    return tables;
}();

// Four bytes as a little-endian number, read a byte at a time: no alignment or byte order is
// assumed, and compilers make it one load where the machine allows.
constexpr std::uint32_t little_endian(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint32_t at(std::size_t table, std::uint32_t value, int shift)
{
    return TABLES[table][(value >> shift) & 0xFF];
}

}  // namespace

std::uint32_t zip_crc32(std::span<const unsigned char> data, std::uint32_t crc)
{
    crc = ~crc;
    const unsigned char* p = data.data();
    std::size_t left = data.size();
    for (; left >= 8; p += 8, left -= 8) {
        const std::uint32_t low = crc ^ little_endian(p);
        const std::uint32_t high = little_endian(p + 4);
        crc = at(7, low, 0) ^ at(6, low, 8) ^ at(5, low, 16) ^ at(4, low, 24) ^ at(3, high, 0) ^ at(2, high, 8) ^
              at(1, high, 16) ^ at(0, high, 24);
    }
    for (; left > 0; ++p, --left) {
        crc = TABLES[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}
