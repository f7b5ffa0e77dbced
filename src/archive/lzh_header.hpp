// SPDX-License-Identifier: MIT
#pragma once

// Reads LZH member headers of levels 0 to 3 as LZH readers read them: bytes in, an answer out.
// No I/O, and nothing kept between calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// CRC-16 as LZH uses it (polynomial 0xA001 reflected, initial value 0), of its headers and of its
// members' data; crc carries it on from the bytes before data.
std::uint16_t crc16(std::span<const unsigned char> data, std::uint16_t crc = 0);

// The checksum of levels 0 and 1: the low 8 bits of the sum of the bytes.
unsigned char sum8(std::span<const unsigned char> bytes);

struct MemberHeader {
    int level = 0;
    std::string method;  // the five bytes of its identifier, such as "-lh5-"
    std::uint64_t packed_size = 0;    // of the data after the header
    std::uint64_t original_size = 0;  // of the member once unpacked
    std::string name;  // the bytes as stored, a directory's parts joined by "/"
    bool unix_time = false;  // time in seconds since 1970; otherwise an MS-DOS date and time
    std::uint32_t time = 0;
    std::size_t length = 0;  // from the header's first byte to the member's data
    unsigned char os = 0;    // the system's byte of levels 1 to 3 ('M' MS-DOS, 'U' Unix...); 0 at level 0
    // PMarc's self-extractor ("-pms-"), stored in front of the members: readers pass over it and
    // its data, and list no member for it. Only its size, checksum and packed size mean anything.
    bool extractor = false;
};

enum class HeaderVerdict {
    READ,             // a whole header, every check passed
    END_OF_ARCHIVE,   // the zero byte that ends an archive
    TRUNCATED,        // the header runs past the bytes given
    NO_METHOD,        // no "-", three characters and "-" where the method identifier stands
    UNKNOWN_LEVEL,    // a level other than 0 to 3
    BAD_CHECKSUM,     // levels 0 and 1: the sum does not match the checksum byte
    BAD_CRC,          // the header's own CRC-16 does not match
    BROKEN_CHAIN,     // the extended headers do not end where the header does, or a field is out of range
};

struct HeaderReading {
    HeaderVerdict verdict;
    MemberHeader header;  // as far as it was read
};

// The header that starts at bytes[0]; only its own bytes need be there, not its data.
HeaderReading read_member_header(std::span<const unsigned char> bytes);

struct ArchiveWalk {
    std::vector<MemberHeader> members;
    std::vector<MemberHeader> passed_over;  // PMarc's extractors, which are no members
    // It ends as an archive ends: at a zero byte, at the end of the bytes right after a member, or,
    // as lhasa ends it, at bytes after a member that are no header.
    bool whole = false;
    HeaderVerdict problem = HeaderVerdict::READ;  // what stopped a walk that is not whole
    std::size_t stopped_at = 0;                   // where the walk stopped, from the start of bytes
    std::size_t padding = 0;  // a whole walk without its zero byte: the padding after the last member
    // A whole walk ended by bytes after the last member that are neither a header nor padding: how
    // many, to the end of bytes.
    std::size_t trailing = 0;
    // A whole walk ended by the end of bytes inside the last header's data: its member is listed,
    // its data cut short.
    bool cut_short = false;
};

// Bytes that end an archive without its zero byte, as lhasa ends it there: a run of 0x1A (CP/M's
// end of file, and XMODEM's padding of a transfer's last block) to the end of the bytes.
bool is_padding(std::span<const unsigned char> bytes);

// Walks the members from bytes[0] to the archive's end: the zero byte, or the end of bytes right
// after a member's data, or, after a member, any bytes there that are no header: padding
// (is_padding) or other bytes, which lhasa too stops at and lists the members before. A header
// that fails before any member stops the walk with its verdict, and so does a member whose data
// runs past the end of bytes, as TRUNCATED: bytes that claim more than there is are no archive.
// After a member, such a member ends the archive at the end of bytes, listed and cut_short, as
// lhasa lists it and says what of its data is missing. PMarc's extractor is passed over: not a
// member, but listed in passed_over.
ArchiveWalk walk_members(std::span<const unsigned char> bytes);

// The name as a line of text can show it: UTF-8 as it is; a byte that starts no well-formed
// sequence (utf8.hpp), and a code point that is no letter to show (a control character, a
// surrogate, a bidirectional mark or override), as U+FFFD.
std::string shown_name(const std::string& name);
