// SPDX-License-Identifier: MIT
#include "zip_writer.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace {

// Serialises ZIP's fixed records into byte vectors, each number lowest byte first, through put16,
// which put32 and put64 build on. No state is shared: the caller supplies offsets, sizes and
// count, so they must match the bytes it really lays down. The entry records must be made with the
// offset where the local header will land, and the end records come last, once the central
// directory's place and size are known. A size, offset or count too large for its classic field
// switches the record to Zip64.
constexpr std::uint32_t MAX32 = 0xFFFFFFFF;

// Higher bits are dropped silently, so a value's range has to be settled before it gets here.
void put16(ZipBytes& out, std::uint64_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void put32(ZipBytes& out, std::uint64_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}

void put64(ZipBytes& out, std::uint64_t value)
{
    put32(out, value & MAX32);
    put32(out, value >> 32);
}

bool is_ascii(const std::string& text)
{
    // Where char is signed, a byte from 0x80 up would be negative and pass as ASCII without the
    // cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<ZipEntryRecords> zip_entry_records(const ZipEntry& entry, std::uint64_t offset, bool zip64)
{
    if (entry.path.size() > 0xFFFF) {
        return std::nullopt;  // the name's length has 16 bits
    }
    // Equality counts too, as 0xFFFFFFFF in a 32-bit field is the marker that sends readers to the
    // Zip64 extra field. A large offset alone also changes the local header, which keeps the
    // shared fields alike in both records.
    zip64 = zip64 || entry.size >= MAX32 || offset >= MAX32;
    const std::uint16_t needed = zip64 ? 45 : entry.folder ? 20 : 10;
    const std::uint16_t flags = is_ascii(entry.path) ? 0 : 0x0800;  // the name is UTF-8
    ZipEntryRecords records;
    // What the local header and the central record share, from the version needed to the sizes.
    const auto common = [&](ZipBytes& out) {
        put16(out, needed);
        put16(out, flags);
        put16(out, 0);  // stored
        put32(out, entry.dos_time);
        put32(out, entry.crc32);
        // Compressed and uncompressed size, equal because the data is stored.
        put32(out, zip64 ? MAX32 : entry.size);
        put32(out, zip64 ? MAX32 : entry.size);
        put16(out, entry.path.size());
    };
    ZipBytes& local = records.local;
    put32(local, 0x04034B50);
    common(local);
    // The extra field's length: 4 bytes of tag and length, then two 8-byte sizes. The central
    // record adds the 8-byte offset, hence 28 there.
    put16(local, zip64 ? 20 : 0);
    local.insert(local.end(), entry.path.begin(), entry.path.end());
    if (zip64) {
        put16(local, 0x0001);
        put16(local, 16);
        put64(local, entry.size);
        put64(local, entry.size);
    }
    ZipBytes& central = records.central;
    put32(central, 0x02014B50);
    put16(central, (3 << 8) | 45);  // made on Unix, whose mode bits follow, by a writer of ZIP 4.5
    common(central);
    put16(central, zip64 ? 28 : 0);
    put16(central, 0);  // no comment
    put16(central, 0);  // disk 0
    put16(central, 0);  // internal attributes
    // Unix mode in the high half, the MS-DOS directory attribute in the low.
    put32(central, (entry.folder ? 0040755U : 0100644U) << 16 | (entry.folder ? 0x10 : 0));
    put32(central, zip64 ? MAX32 : offset);
    central.insert(central.end(), entry.path.begin(), entry.path.end());
    if (zip64) {
        put16(central, 0x0001);
        put16(central, 24);
        put64(central, entry.size);
        put64(central, entry.size);
        put64(central, offset);
    }
    return records;
}

ZipBytes zip_end_records(std::uint64_t count, std::uint64_t central_offset, std::uint64_t central_size, bool zip64)
{
    zip64 = zip64 || count >= 0xFFFF || central_offset >= MAX32 || central_size >= MAX32;
    ZipBytes out;
    if (zip64) {
        // The Zip64 record directly follows the central directory; the locator below points back
        // to it.
        const std::uint64_t record_at = central_offset + central_size;
        put32(out, 0x06064B50);
        put64(out, 44);  // the record's size after this field
        put16(out, (3 << 8) | 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, central_size);
        put64(out, central_offset);
        put32(out, 0x07064B50);  // the locator
        put32(out, 0);
        put64(out, record_at);
        put32(out, 1);
    }
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? 0xFFFF : count);
    put16(out, zip64 ? 0xFFFF : count);
    put32(out, zip64 ? MAX32 : central_size);
    put32(out, zip64 ? MAX32 : central_offset);
    put16(out, 0);
    return out;
}

std::uint32_t zip_dos_time(const MemberHeader& header)
{
    if (!header.unix_time) {
        return header.time;
    }
    // Days since 1970 into a civil date (Howard Hinnant's algorithm), in UTC.
    const std::uint64_t seconds = header.time;
    // Counts from 0000-03-01, so that a leap day ends its year. 951782400 is day 11016, giving era
    // 4, year_of_era 399, day_of_year 365 and mp 11: 2000-02-29.
    const std::int64_t days = static_cast<std::int64_t>(seconds / 86400) + 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1980) {
        return (1 << 5 | 1) << 16;
    }
    const std::uint64_t in_day = seconds % 86400;
    // The year has 7 bits, so later ones stay at 2107. 2000-02-29 packs to 0x285D.
    const auto date = static_cast<std::uint32_t>(std::min<std::int64_t>(year - 1980, 127) << 9 | month << 5 | day);
    // Seconds are kept in twos: 59 becomes 29, read back as 58.
    const auto time = static_cast<std::uint32_t>((in_day / 3600) << 11 | ((in_day / 60) % 60) << 5 | (in_day % 60) / 2);
    return date << 16 | time;
}
