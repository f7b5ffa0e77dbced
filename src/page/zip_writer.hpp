// SPDX-License-Identifier: MIT
#pragma once

// The records of a ZIP archive of stored entries, for the page's "Download all": each entry's
// local header (its data follows it) and central directory record, and the end records. Zip64
// where a size or an offset needs it; names in UTF-8, flagged so.

#include "lzh_header.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using ZipBytes = std::vector<unsigned char>;

struct ZipEntry {
    std::string path;  // as zip_path() makes it; a folder's ends in "/"
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t dos_time = 0;  // MS-DOS date in the high half, time in the low
    bool folder = false;
};

struct ZipEntryRecords {
    ZipBytes local;    // the local header, which the entry's data follows
    ZipBytes central;  // its central directory record
};

// The CRC-32 of ZIP (polynomial 0xEDB88320 reflected), carried on from `crc`.
std::uint32_t zip_crc32(std::span<const unsigned char> data, std::uint32_t crc = 0);

// The entry whose local header starts `offset` bytes into the archive. zip64: in Zip64's form
// even where the sizes and the offset would fit without it.
ZipEntryRecords zip_entry_records(const ZipEntry& entry, std::uint64_t offset, bool zip64 = false);

// The end of the archive: `count` entries whose central directory, `central_size` bytes, starts
// at `central_offset`.
ZipBytes zip_end_records(std::uint64_t count, std::uint64_t central_offset, std::uint64_t central_size,
                         bool zip64 = false);

// A member's name as a path that stays within the folder it is extracted into: its parts without
// "", "." and "..", a drive letter, control characters, the characters Windows refuses, trailing
// dots and spaces, and with Windows' reserved device names (CON, NUL, COM1...) made ordinary;
// "member" where nothing is left. The name is taken as UTF-8 (shown_name's). A folder's ends in
// "/".
std::string zip_path(const std::string& name, bool folder);

// The member's time as MS-DOS's: as it stands for an MS-DOS stamp, from the Unix time in UTC
// otherwise (1980-01-01 for anything earlier).
std::uint32_t zip_dos_time(const MemberHeader& header);
