// SPDX-License-Identifier: MIT
#pragma once

// The CRCs that LZH and ZIP keep of their data, LZH's CRC-16 (polynomial 0xA001 reflected) and
// ZIP's CRC-32 (0xEDB88320 reflected), both taken least significant bit first: one rule of two
// widths. The page runs every member's data through both, so they go at memory speed: eight bytes
// a step (slicing by 8).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

template <typename Register, Register POLYNOMIAL>
class ReflectedCrc {
public:
    // The register after `data`, from `crc`; each CRC's own inversions are its caller's.
    static Register update(std::span<const unsigned char> data, Register crc)
    {
        std::uint32_t c = crc;
        const unsigned char* p = data.data();
        std::size_t left = data.size();
        for (; left >= 8; p += 8, left -= 8) {
            // A register narrower than 32 bits reaches into the first bytes only.
            const std::uint32_t low = c ^ little_endian(p);
            const std::uint32_t high = little_endian(p + 4);
            c = at(7, low, 0) ^ at(6, low, 8) ^ at(5, low, 16) ^ at(4, low, 24) ^ at(3, high, 0) ^ at(2, high, 8) ^
                at(1, high, 16) ^ at(0, high, 24);
        }
        for (; left > 0; ++p, --left) {
            c = TABLES[0][(c ^ *p) & 0xFF] ^ (c >> 8);
        }
        return static_cast<Register>(c);
    }

private:
    using Table = std::array<Register, 256>;

    // tables[0][b] is the register's change for the byte b; tables[k][b], for b followed by k
    // zero bytes, so that eight bytes are taken in one step of eight independent look-ups.
    static constexpr std::array<Table, 8> TABLES = [] {
        std::array<Table, 8> tables{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            Register c = static_cast<Register>(i);
            for (int bit = 0; bit < 8; ++bit) {
                c = static_cast<Register>((c & 1) != 0 ? (c >> 1) ^ POLYNOMIAL : c >> 1);
            }
            tables[0][i] = c;
        }
        for (std::size_t k = 1; k < tables.size(); ++k) {
            for (std::size_t i = 0; i < 256; ++i) {
                const Register before = tables[k - 1][i];
                tables[k][i] = static_cast<Register>((before >> 8) ^ tables[0][before & 0xFF]);
            }
        }
        return tables;
    }();

    // Four bytes as a little-endian number, read a byte at a time: no alignment or byte order is
    // assumed, and compilers make it one load where the machine allows.
    static constexpr std::uint32_t little_endian(const unsigned char* p)
    {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }

    static constexpr std::uint32_t at(std::size_t table, std::uint32_t value, int shift)
    {
        return TABLES[table][(value >> shift) & 0xFF];
    }
};
