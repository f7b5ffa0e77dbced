// SPDX-License-Identifier: MIT
#pragma once

// Builds genuine LZH archives (stored -lh0- members, header levels 0 to 3, with their header
// checksums and CRC-16s) and self-extracting files made of a stub and such an archive.

#include "lzh_header.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lzh_fixture {

using Bytes = std::vector<unsigned char>;

// How real writers' level-2 headers differ: LHarc 3.13a carries no header CRC; LHa 2.01 for
// OS-9/68k carries none either and lays its extended headers 2 bytes past the size it states.
enum class Quirk { NONE, NO_HEADER_CRC, EXTENDED_PAST_SIZE };

struct Member {
    std::string name;
    Bytes data;
    int level = 0;
    Quirk quirk = Quirk::NONE;
    // Its method's identifier; the data is stored as it is whatever it says.
    std::string method = "-lh0-";
    // The system's byte of levels 1 to 3; 0 for the builder's own ('M' at level 1, 'U' or 'K' at 2
    // and 3). Level 0 has none.
    unsigned char os = 0;
};

Bytes bytes_of(std::string_view text);
Bytes concat(std::initializer_list<Bytes> parts);

// The header reader's CRC-16 (lzh_header.hpp): the archives built here are read back by lhasa and
// bsdtar in the end-to-end tests, which is what checks it against other readers.
using ::crc16;

// The low 8 bits of the sum of data[from, from + count), by the header reader's sum8.
unsigned char sum8(const Bytes& data, std::size_t from, std::size_t count);

// A member's header at the given level, for stored data of this size and CRC-16. A size of 4 GiB
// or more, which the header's 32-bit fields cannot hold, is refused (std::length_error).
Bytes member_header(const std::string& name, int level, std::uint64_t data_size, std::uint16_t data_crc,
                    Quirk quirk = Quirk::NONE, const std::string& method = "-lh0-", unsigned char os = 0);

// One member: its header at the given level, then its data stored as it is.
Bytes member(const Member& m);

// The members, then the end-of-archive byte 0.
Bytes archive(const std::vector<Member>& members);

// PMarc's self-extractor as it stands in front of its archive: a "-pms-" header whose bytes after
// the packed size are the extractor's text, then `size` bytes of extractor.
Bytes pmarc_extractor(std::size_t size);

// Extractor-like bytes ("MZ" and text) holding no "-", so that no header is seen in them.
Bytes stub(std::size_t size);

// Data that varies from byte to byte, "-" and 0 among it, made a piece at a time: the pieces
// that one Pattern fills make the same bytes as one pattern() of their total size.
class Pattern {
public:
    explicit Pattern(unsigned seed);
    void fill(std::span<unsigned char> out);

private:
    std::uint32_t state_;
};

Bytes pattern(std::size_t size, unsigned seed);

// The tests' own game: a text with a Ctrl-Z in it, a program and a data file, at header levels 0,
// 1 and 2; and the game behind a stub of GAME_STUB_SIZE bytes.
const std::vector<Member>& game_members();
Bytes game_archive();
inline constexpr std::size_t GAME_STUB_SIZE = 1500;
Bytes game_sfx();

// A header of size 1 whose "-" is the search window's last byte, then the game: the latest start
// the search can find; and that archive behind the stub that puts it there.
Bytes edge_archive();
Bytes edge_sfx();

}  // namespace lzh_fixture
