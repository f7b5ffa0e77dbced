// SPDX-License-Identifier: MIT
// The ZIP's CRC-32 against zlib's crc32 (Python's zlib gave the values below), LZH's CRC-16
// against its catalogued check value, and both against the CRC taken a bit at a time, at every
// length and start that reach each of their paths: whole steps of eight bytes, the bytes left
// after them, and data carried on from a CRC.
#include "crc32.hpp"
#include "lzh_header.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Bytes that differ from one to the next over a long run: (i * 167 + 13) mod 256.
Bytes counting(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 167 + 13) & 0xFF);
    }
    return bytes;
}

std::span<const unsigned char> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The CRC as its definition gives it, one bit at a time: the polynomial reflected, and whether
// the register is inverted before and after (CRC-32's) or not (CRC-16's).
std::uint32_t bit_by_bit(std::span<const unsigned char> data, std::uint32_t crc, std::uint32_t polynomial,
                         std::uint32_t inverted)
{
    crc ^= inverted;
    for (const unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ polynomial : crc >> 1;
        }
    }
    return crc ^ inverted;
}

// Each CRC as the code takes it and as its definition gives it.
struct CrcWay {
    const char* name;
    std::uint32_t (*taken)(std::span<const unsigned char> data, std::uint32_t crc);
    std::uint32_t polynomial;
    std::uint32_t inverted;
};

const CrcWay CRC_WAYS[] = {
    {"CRC-32", zip_crc32, 0xEDB88320, 0xFFFFFFFF},
    {"CRC-16",
     [](std::span<const unsigned char> data, std::uint32_t crc) -> std::uint32_t {
         return crc16(data, static_cast<std::uint16_t>(crc));
     },
     0xA001, 0},
};

struct TextCase {
    std::string_view text;
    std::uint32_t crc;
};

struct SliceCase {
    std::size_t from;
    std::size_t size;
    std::uint32_t crc;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c) { return out << '"' << c.text << '"'; }
std::ostream& operator<<(std::ostream& out, const SliceCase& c) { return out << c.size << " bytes from " << c.from; }

class TextCrc : public testing::TestWithParam<TextCase> {};
class SliceCrc : public testing::TestWithParam<SliceCase> {};

}  // namespace

TEST_P(TextCrc, IsZlibs)
{
    EXPECT_EQ(zip_crc32(bytes_of(GetParam().text)), GetParam().crc);
}

INSTANTIATE_TEST_SUITE_P(Texts, TextCrc,
                         testing::Values(TextCase{"", 0}, TextCase{"a", 0xE8B7BE43}, TextCase{"123456789", 0xCBF43926},
                                         TextCase{"The quick brown fox jumps over the lazy dog", 0x414FA339}));

TEST_P(SliceCrc, IsZlibs)
{
    static const Bytes data = counting(5000);
    EXPECT_EQ(zip_crc32(std::span(data).subspan(GetParam().from, GetParam().size)), GetParam().crc);
}

// Sizes about the eight bytes of a step, from the data's start and from 3 bytes into it.
INSTANTIATE_TEST_SUITE_P(
    Counting, SliceCrc,
    testing::Values(SliceCase{0, 1, 0xACB39330}, SliceCase{0, 7, 0xD7E18588}, SliceCase{0, 8, 0x2601BB59},
                    SliceCase{0, 9, 0xC625B279}, SliceCase{0, 15, 0x6D3B1851}, SliceCase{0, 16, 0xA1B3C216},
                    SliceCase{0, 17, 0x08C3E49F}, SliceCase{0, 63, 0xDB23BAC6}, SliceCase{0, 64, 0x72D32E4F},
                    SliceCase{0, 65, 0xD1C6DEAF}, SliceCase{0, 1000, 0x81A76A55}, SliceCase{0, 4099, 0x81669A3D},
                    SliceCase{3, 1, 0x3C0C8EA1}, SliceCase{3, 7, 0xC47DEF4D}, SliceCase{3, 8, 0xB3AD6DB1},
                    SliceCase{3, 9, 0xA8DB1848}, SliceCase{3, 15, 0xAF2EE155}, SliceCase{3, 16, 0xC51A7F2F},
                    SliceCase{3, 17, 0xC71DD8BB}, SliceCase{3, 63, 0xA2B435AB}, SliceCase{3, 64, 0x19C1E834},
                    SliceCase{3, 65, 0x86C5794C}, SliceCase{3, 1000, 0xCD5124AD}, SliceCase{3, 4099, 0x992738A7}));

// LZH's CRC-16 (CRC-16/ARC) of "123456789", as the catalogues of CRCs give it.
TEST(Crc16, OfTheCheckTextIsTheCataloguedValue)
{
    EXPECT_EQ(crc16(bytes_of("123456789")), 0xBB3D);
}

// Every start within a step, every size to past five steps, each split at every place and carried
// on: as the CRC taken a bit at a time gives it.
TEST(Crc, CarriedOnAtEverySplitIsTheBitwiseCrc)
{
    const Bytes data = counting(64);
    for (const CrcWay& way : CRC_WAYS) {
        for (std::size_t from = 0; from < 8; ++from) {
            for (std::size_t size = 0; from + size <= data.size() && size <= 44; ++size) {
                const auto piece = std::span(data).subspan(from, size);
                const std::uint32_t whole = bit_by_bit(piece, 0, way.polynomial, way.inverted);
                for (std::size_t split = 0; split <= size; ++split) {
                    ASSERT_EQ(way.taken(piece.subspan(split), way.taken(piece.first(split), 0)), whole)
                        << way.name << " from " << from << ", " << size << " bytes split at " << split;
                }
            }
        }
    }
}
