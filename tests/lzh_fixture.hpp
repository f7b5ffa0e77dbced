#pragma once

// Builds genuine LZH archives (stored -lh0- members, header levels 0, 1 and 2, with their
// header checksums and CRC-16s) and self-extracting files made of a stub and such an archive.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lzh_fixture {

using Bytes = std::vector<unsigned char>;

struct Member {
    std::string name;
    Bytes data;
    int level = 0;
};

Bytes bytes_of(std::string_view text);
Bytes concat(std::initializer_list<Bytes> parts);

// CRC-16 as LZH uses it (polynomial 0xA001 reflected, initial value 0).
std::uint16_t crc16(const Bytes& data);

// The low 8 bits of the sum of data[from, from + count).
unsigned char sum8(const Bytes& data, std::size_t from, std::size_t count);

// One member: its header at the given level, then its data stored as it is.
Bytes member(const Member& m);

// The members, then the end-of-archive byte 0.
Bytes archive(const std::vector<Member>& members);

// Extractor-like bytes ("MZ" and text) holding no "-", so that no header is seen in them.
Bytes stub(std::size_t size);

// Data of the given size that varies from byte to byte, "-" and 0 among it.
Bytes pattern(std::size_t size, unsigned seed);

}  // namespace lzh_fixture
