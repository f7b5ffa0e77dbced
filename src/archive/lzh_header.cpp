// SPDX-License-Identifier: MIT
#include "lzh_header.hpp"

#include "reflected_crc.hpp"
#include "utf8.hpp"

#include <algorithm>

namespace {

using Bytes = std::span<const unsigned char>;

std::uint32_t get16(Bytes b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t get32(Bytes b, std::size_t at) { return get16(b, at) | (get16(b, at + 2) << 16); }

// The header's CRC-16 is taken with its own two bytes counted as 0.
std::uint16_t header_crc(Bytes header, std::size_t field)
{
    static constexpr unsigned char zeros[2] = {0, 0};
    return crc16(header.subspan(field + 2), crc16(zeros, crc16(header.first(field))));
}

// "-", three characters that can be read, "-": the identifier's shape, whatever its name.
bool method_shaped(Bytes b)
{
    for (std::size_t i = 3; i < 6; ++i) {
        if (b[i] <= 0x20 || b[i] >= 0x7F) {
            return false;
        }
    }
    return b[2] == '-' && b[6] == '-';
}

// The extended headers from `at`, each led by the size that the one before it states; the first
// size is `first`. Fills in what they say of the name and the time; returns where the chain ends,
// or 0 when it runs past `limit` or holds a size too small for its own fields. `crc_field` gets
// the offset of the header CRC's two bytes, if one is carried.
std::size_t walk_extended(Bytes b, std::size_t at, std::uint32_t first, std::size_t size_bytes, std::size_t limit,
                          MemberHeader& header, std::size_t& crc_field)
{
    std::string directory;
    bool named = false;
    std::string name;
    for (std::uint32_t size = first; size != 0;) {
        // Its type and the next size at the least, and all of it before the limit.
        if (at > limit || size > limit - at || size < 1 + size_bytes) {
            return 0;
        }
        const unsigned char type = b[at];
        const std::size_t data = at + 1;
        const std::size_t data_size = size - 1 - size_bytes;
        const auto text = [&] {
            return std::string(b.begin() + static_cast<std::ptrdiff_t>(data),
                               b.begin() + static_cast<std::ptrdiff_t>(data + data_size));
        };
        if (type == 0x00 && data_size >= 2) {
            crc_field = data;
        } else if (type == 0x01) {
            // Folders come from the directory field alone; a "/" in the name is part of it.
            name = text();
            std::replace(name.begin(), name.end(), '/', '_');
            named = true;
        } else if (type == 0x02) {
            directory = text();
            for (char& c : directory) {
                c = static_cast<unsigned char>(c) == 0xFF ? '/' : c;
            }
            if (!directory.empty() && directory.back() != '/') {
                directory += '/';
            }
        } else if (type == 0x54 && data_size >= 4) {
            header.unix_time = true;
            header.time = get32(b, data);
        }
        const std::size_t next_field = at + size - size_bytes;
        at += size;
        size = size_bytes == 2 ? get16(b, next_field) : get32(b, next_field);
    }
    if (named || !directory.empty()) {
        header.name = directory + (named ? name : header.name);
    }
    return at;
}

// Levels 0 and 1, and PMarc's extractor: the header is as long as its size byte says, and the
// low 8 bits of the sum of its bytes after the size and checksum bytes are the checksum byte.
// Sets `base` to that length.
HeaderVerdict check_sum(Bytes b, std::size_t& base)
{
    base = std::size_t{b[0]} + 2;
    if (b.size() < base) {
        return HeaderVerdict::TRUNCATED;
    }
    return sum8(b.subspan(2, base - 2)) == b[1] ? HeaderVerdict::READ : HeaderVerdict::BAD_CHECKSUM;
}

HeaderReading read_checksummed(Bytes b, HeaderReading reading)
{
    MemberHeader& h = reading.header;
    std::size_t base = 0;
    reading.verdict = check_sum(b, base);
    if (reading.verdict != HeaderVerdict::READ) {
        return reading;
    }
    const std::size_t name_size = base > 21 ? b[21] : 0;
    // Past the name: its data's CRC-16, and for level 1 the system's byte and the first size.
    if (22 + name_size + 2 + (h.level == 1 ? 3 : 0) > base) {
        reading.verdict = HeaderVerdict::BROKEN_CHAIN;
        return reading;
    }
    h.name.assign(b.begin() + 22, b.begin() + 22 + static_cast<std::ptrdiff_t>(name_size));
    // MS-DOS archivers part a path with backslashes.
    std::replace(h.name.begin(), h.name.end(), '\\', '/');
    h.length = base;
    if (h.level == 1) {
        h.os = b[22 + name_size + 2];
        std::size_t crc_field = 0;
        const std::size_t end = walk_extended(b, base, get16(b, base - 2), 2, b.size(), h, crc_field);
        // Level 1 counts its extended headers in the packed size.
        if (end == 0 || end - base > h.packed_size) {
            reading.verdict = HeaderVerdict::BROKEN_CHAIN;
            return reading;
        }
        h.packed_size -= end - base;
        h.length = end;
    }
    return reading;
}

// PMarc's extractor: what follows the packed size is the extractor's own text, not a header's
// fields.
HeaderReading read_extractor(Bytes b, HeaderReading reading)
{
    MemberHeader& h = reading.header;
    std::size_t base = 0;
    reading.verdict = check_sum(b, base);
    h.level = 0;
    h.original_size = 0;
    h.time = 0;
    h.length = base;
    h.extractor = true;
    return reading;
}

HeaderReading read_sized(Bytes b, HeaderReading reading)
{
    MemberHeader& h = reading.header;
    const bool level3 = h.level == 3;
    const std::size_t first_size_at = level3 ? 28 : 24;
    const std::size_t size_bytes = level3 ? 4 : 2;
    if (b.size() < first_size_at + size_bytes) {
        reading.verdict = HeaderVerdict::TRUNCATED;
        return reading;
    }
    // Level 2 states its whole size in its first two bytes, level 3 there the size of its
    // fields' words (4) and its whole size further on.
    const std::size_t stated = level3 ? get32(b, 24) : get16(b, 0);
    if ((level3 && get16(b, 0) != 4) || stated < first_size_at + size_bytes) {
        reading.verdict = HeaderVerdict::BROKEN_CHAIN;
        return reading;
    }
    h.unix_time = true;
    h.time = get32(b, 15);
    h.os = b[23];
    std::size_t crc_field = 0;
    // LHa 2.01 for OS-9/68k lays its extended headers 2 bytes past the size it states.
    const std::size_t limit = std::min(b.size(), stated + 2);
    const std::uint32_t first = level3 ? get32(b, first_size_at) : get16(b, first_size_at);
    const std::size_t end = first == 0 ? first_size_at + size_bytes
                                       : walk_extended(b, first_size_at + size_bytes, first, size_bytes, limit, h,
                                                       crc_field);
    // The chain ends where the header does. LHA for Unix pads a level-2 header whose size would
    // end in a zero byte with one byte more; LHa 2.01 for OS-9/68k ends it 2 bytes late.
    const bool ends_right = end != 0 && (end == stated || (!level3 && end == stated + 2) ||
                                         (!level3 && end + 1 == stated && stated <= b.size() && b[end] == 0));
    if (!ends_right) {
        reading.verdict = stated > b.size() ? HeaderVerdict::TRUNCATED : HeaderVerdict::BROKEN_CHAIN;
        return reading;
    }
    h.length = std::max(stated, end);
    if (crc_field != 0 && header_crc(b.first(h.length), crc_field) != get16(b, crc_field)) {
        reading.verdict = HeaderVerdict::BAD_CRC;
        return reading;
    }
    reading.verdict = HeaderVerdict::READ;
    return reading;
}

}  // namespace

std::uint16_t crc16(std::span<const unsigned char> data, std::uint16_t crc)
{
    return ReflectedCrc<std::uint16_t, 0xA001>::update(data, crc);
}

unsigned char sum8(std::span<const unsigned char> bytes)
{
    unsigned char sum = 0;
    for (const unsigned char byte : bytes) {
        sum = static_cast<unsigned char>(sum + byte);
    }
    return sum;
}

HeaderReading read_member_header(std::span<const unsigned char> bytes)
{
    HeaderReading reading{HeaderVerdict::TRUNCATED, {}};
    if (!bytes.empty() && bytes[0] == 0) {
        reading.verdict = HeaderVerdict::END_OF_ARCHIVE;
        return reading;
    }
    // The fields that every level has, up to the level byte.
    if (bytes.size() < 22) {
        return reading;
    }
    MemberHeader& h = reading.header;
    if (!method_shaped(bytes)) {
        reading.verdict = HeaderVerdict::NO_METHOD;
        return reading;
    }
    h.method.assign(bytes.begin() + 2, bytes.begin() + 7);
    h.packed_size = get32(bytes, 7);
    h.original_size = get32(bytes, 11);
    h.time = get32(bytes, 15);
    h.level = bytes[20];
    if (h.method == "-pms-") {
        return read_extractor(bytes, reading);
    }
    switch (h.level) {
    case 0:
    case 1: return read_checksummed(bytes, reading);
    case 2:
    case 3: return read_sized(bytes, reading);
    default: reading.verdict = HeaderVerdict::UNKNOWN_LEVEL; return reading;
    }
}

bool is_padding(std::span<const unsigned char> bytes)
{
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0x1A; });
}

ArchiveWalk walk_members(std::span<const unsigned char> bytes)
{
    ArchiveWalk walk;
    std::size_t at = 0;
    for (;;) {
        if (at == bytes.size() && !walk.members.empty()) {
            walk.whole = true;
            break;
        }
        const HeaderReading reading = read_member_header(bytes.subspan(at));
        if (reading.verdict == HeaderVerdict::END_OF_ARCHIVE) {
            walk.whole = true;
            break;
        }
        if (reading.verdict != HeaderVerdict::READ && !walk.members.empty()) {
            walk.whole = true;
            (is_padding(bytes.subspan(at)) ? walk.padding : walk.trailing) = bytes.size() - at;
            break;
        }
        if (reading.verdict != HeaderVerdict::READ) {
            walk.problem = reading.verdict;
            break;
        }
        const std::uint64_t left = bytes.size() - at - reading.header.length;
        const bool cut_short = reading.header.packed_size > left;
        if (cut_short && walk.members.empty()) {
            walk.problem = HeaderVerdict::TRUNCATED;
            break;
        }
        (reading.header.extractor ? walk.passed_over : walk.members).push_back(reading.header);
        if (cut_short) {
            walk.whole = true;
            walk.cut_short = true;
            at = bytes.size();
            break;
        }
        at += reading.header.length + static_cast<std::size_t>(reading.header.packed_size);
    }
    walk.stopped_at = at;
    return walk;
}

std::string shown_name(const std::string& name)
{
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        const Utf8Sequence sequence = utf8_sequence(name, i);
        if (sequence.length == 0) {
            shown += replacement;  // each byte that starts no sequence
            ++i;
            continue;
        }
        shown += is_shown_letter(sequence.code_point) ? name.substr(i, sequence.length) : replacement;
        i += sequence.length;
    }
    return shown;
}
