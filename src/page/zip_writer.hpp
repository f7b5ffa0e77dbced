// SPDX-License-Identifier: MIT
#pragma once

// The records of a ZIP archive of stored entries, for the page's "Download all": each entry's
// local header (its data follows it) and central directory record, and the end records. Zip64
// where a size or an offset needs it; names in UTF-8, flagged so.

#include "lzh_header.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

using ZipBytes = std::vector<unsigned char>;

struct ZipEntry {
    std::string path;  // as member_paths.hpp makes it; a folder's ends in "/"
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t dos_time = 0;  // MS-DOS date in the high half, time in the low
    bool folder = false;
};

struct ZipEntryRecords {
    ZipBytes local;    // the local header, which the entry's data follows
    ZipBytes central;  // its central directory record
};

// The entry whose local header starts `offset` bytes into the archive. zip64: in Zip64's form
// even where the sizes and the offset would fit without it. None for a path longer than the
// records' fields hold (65535 bytes): such an entry is refused, not written wrong.
std::optional<ZipEntryRecords> zip_entry_records(const ZipEntry& entry, std::uint64_t offset, bool zip64 = false);

// The end of the archive: `count` entries whose central directory, `central_size` bytes, starts
// at `central_offset`.
ZipBytes zip_end_records(std::uint64_t count, std::uint64_t central_offset, std::uint64_t central_size,
                         bool zip64 = false);

// The member's time as MS-DOS's: as it stands for an MS-DOS stamp, from the Unix time in UTC
// otherwise (1980-01-01 for anything earlier).
std::uint32_t zip_dos_time(const MemberHeader& header);
