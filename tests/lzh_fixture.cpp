// SPDX-License-Identifier: MIT
#include "lzh_fixture.hpp"

#include "archive_search.hpp"

#include <limits>
#include <stdexcept>

namespace lzh_fixture {

namespace {

// 1996-06-15 12:00:00, as an MS-DOS time stamp (time in the low half) and as Unix time.
constexpr std::uint32_t DOS_TIME_STAMP = (((1996 - 1980) << 9 | 6 << 5 | 15) << 16) | (12 << 11);
constexpr std::uint32_t UNIX_TIME_STAMP = 834840000;

void put16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void put32(Bytes& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Level 0 and 1: a size byte, a checksum byte, then the header proper.
Bytes checksummed_header(const std::string& name, int level, std::uint32_t data_size, std::uint16_t data_crc,
                         const std::string& method, unsigned char os)
{
    Bytes h{0, 0};
    append(h, bytes_of(method));
    put32(h, data_size);  // compressed size; level 1 adds its extended headers, of which it has none
    put32(h, data_size);  // original size
    put32(h, DOS_TIME_STAMP);
    h.push_back(0x20);  // MS-DOS attribute: archive
    h.push_back(static_cast<unsigned char>(level));
    h.push_back(static_cast<unsigned char>(name.size()));
    append(h, bytes_of(name));
    put16(h, data_crc);
    if (level == 1) {
        h.push_back(os != 0 ? os : 'M');  // made under MS-DOS, unless told otherwise
        put16(h, 0);       // no extended header follows
    }
    if (h.size() - 2 > 255) {
        throw std::invalid_argument("name too long for a level 0 or 1 header");
    }
    h[0] = static_cast<unsigned char>(h.size() - 2);
    h[1] = sum8(h, 2, h.size() - 2);
    return h;
}

// Level 2: a 16-bit total size instead of size and checksum, extended headers for the header's
// own CRC-16 (unless the quirk leaves it out) and for the name. Level 3: 32-bit sizes, the first
// two bytes the size of a word, 4.
Bytes sized_header(const std::string& name, int level, std::uint32_t data_size, std::uint16_t data_crc, Quirk quirk,
                   const std::string& method, unsigned char os)
{
    const bool level3 = level == 3;
    const auto put_size = [&](Bytes& h, std::uint32_t size) { level3 ? put32(h, size) : put16(h, size); };
    const std::uint32_t size_bytes = level3 ? 4 : 2;
    Bytes h{0, 0};
    append(h, bytes_of(method));
    put32(h, data_size);
    put32(h, data_size);
    put32(h, UNIX_TIME_STAMP);
    h.push_back(0x20);
    h.push_back(static_cast<unsigned char>(level));
    put16(h, data_crc);
    // Made under Unix; LHa for OS-9/68k marks its headers with 'K', by which readers know to look
    // for its extended headers past the stated size.
    h.push_back(os != 0 ? os : quirk == Quirk::EXTENDED_PAST_SIZE ? 'K' : 'U');
    if (level3) {
        put32(h, 0);  // the whole header's size, filled in below
    }
    std::size_t header_crc_at = 0;
    if (quirk == Quirk::NONE) {
        put_size(h, 1 + 2 + size_bytes);  // the common extended header: type, header CRC-16, next size
        h.push_back(0x00);
        header_crc_at = h.size();
        put16(h, 0);
    }
    put_size(h, static_cast<std::uint32_t>(1 + name.size() + size_bytes));
    h.push_back(0x01);
    append(h, bytes_of(name));
    put_size(h, 0);
    std::size_t stated = h.size();
    if (quirk == Quirk::EXTENDED_PAST_SIZE) {
        stated -= 2;
    } else if (!level3 && (h.size() & 0xFF) == 0) {
        // A first byte of 0 would read as the end of the archive; LZH archivers pad such a header.
        h.push_back(0);
        stated = h.size();
    }
    if (level3) {
        h[0] = 4;
        h[24] = static_cast<unsigned char>(stated & 0xFF);
        h[25] = static_cast<unsigned char>(stated >> 8);
    } else {
        h[0] = static_cast<unsigned char>(stated & 0xFF);
        h[1] = static_cast<unsigned char>(stated >> 8);
    }
    if (header_crc_at != 0) {
        const std::uint16_t header_crc = crc16(h);
        h[header_crc_at] = static_cast<unsigned char>(header_crc & 0xFF);
        h[header_crc_at + 1] = static_cast<unsigned char>(header_crc >> 8);
    }
    return h;
}

}  // namespace

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        append(out, part);
    }
    return out;
}

unsigned char sum8(const Bytes& data, std::size_t from, std::size_t count)
{
    if (from + count > data.size()) {
        throw std::out_of_range("sum8 past the bytes");
    }
    return ::sum8(std::span(data).subspan(from, count));
}

Bytes member_header(const std::string& name, int level, std::uint64_t data_size, std::uint16_t data_crc,
                    Quirk quirk, const std::string& method, unsigned char os)
{
    if (data_size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("a member of 4 GiB or more does not fit an LZH header's 32-bit sizes");
    }
    const auto size = static_cast<std::uint32_t>(data_size);
    if (method.size() != 5) {
        throw std::invalid_argument("a method identifier is five bytes");
    }
    return level >= 2 ? sized_header(name, level, size, data_crc, quirk, method, os)
                      : checksummed_header(name, level, size, data_crc, method, os);
}

Bytes member(const Member& m)
{
    Bytes out = member_header(m.name, m.level, m.data.size(), crc16(m.data), m.quirk, m.method, m.os);
    append(out, m.data);
    return out;
}

Bytes archive(const std::vector<Member>& members)
{
    Bytes out;
    for (const Member& m : members) {
        append(out, member(m));
    }
    out.push_back(0);
    return out;
}

Bytes stub(std::size_t size)
{
    static constexpr std::string_view text =
        "This program extracts the files stored behind it. Run it from the directory "
        "the files belong in. ";
    Bytes out = bytes_of("MZ");
    while (out.size() < size) {
        out.push_back(static_cast<unsigned char>(text[(out.size() - 2) % text.size()]));
    }
    out.resize(size);
    return out;
}

Bytes pmarc_extractor(std::size_t size)
{
    Bytes h{0, 0};
    append(h, bytes_of("-pms-"));
    put32(h, static_cast<std::uint32_t>(size));
    append(h, bytes_of("\r\nPMsfx Version"));  // where other headers hold their level: 'r'
    h[0] = static_cast<unsigned char>(h.size() - 2);
    h[1] = sum8(h, 2, h.size() - 2);
    return concat({h, stub(size)});
}

Pattern::Pattern(unsigned seed) : state_(seed * 2654435761u + 1) {}

void Pattern::fill(std::span<unsigned char> out)
{
    for (unsigned char& byte : out) {
        state_ = state_ * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state_ >> 24);
    }
}

Bytes pattern(std::size_t size, unsigned seed)
{
    Bytes out(size);
    Pattern(seed).fill(out);
    return out;
}

const std::vector<Member>& game_members()
{
    static const std::vector<Member> members = {
        {"README.TXT", bytes_of("Run GAME.EXE to play.\r\nCtrl-Z ends the file: \x1a\r\n"), 0},
        {"GAME.EXE", pattern(40000, 11), 1},
        {"LEVELS.DAT", pattern(9000, 12), 2},
    };
    return members;
}

Bytes game_archive() { return archive(game_members()); }

Bytes game_sfx() { return concat({stub(GAME_STUB_SIZE), game_archive()}); }

Bytes edge_archive() { return concat({Bytes{1, '-'}, bytes_of("-"), game_archive()}); }

Bytes edge_sfx() { return concat({stub(BLOCK_SIZE - 3), edge_archive()}); }

}  // namespace lzh_fixture
