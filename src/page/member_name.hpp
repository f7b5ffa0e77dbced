// SPDX-License-Identifier: MIT
#pragma once

// A member's name as its writer meant it. LZH stores a name's bytes and no character set: names
// that are well-formed UTF-8 are UTF-8; others are read by the system the header says made the
// archive (its OS byte; level 0 has none, and came from MS-DOS).

#include "lzh_header.hpp"

#include <string>

// The systems' bytes, as LZH archivers write them in their headers.
namespace lzh_os {
inline constexpr unsigned char NONE = 0;  // level 0, or a writer that names no system
inline constexpr unsigned char MSDOS = 'M';
inline constexpr unsigned char WINDOWS_95 = 'w';
inline constexpr unsigned char WINDOWS_NT = 'W';
inline constexpr unsigned char UNIX = 'U';
inline constexpr unsigned char AMIGA = 'A';
inline constexpr unsigned char HUMAN68K = 'H';  // Sharp X68000
inline constexpr unsigned char TOWNS_OS = 'T';  // Fujitsu FM Towns
inline constexpr unsigned char XOSK = 'X';      // OS-9 for the X68000
}  // namespace lzh_os

// The name's bytes in UTF-8, by this rule:
// - well-formed UTF-8 (utf8.hpp, no surrogate) stays as it is;
// - MS-DOS (and no system): Shift_JIS, as Japanese archivers wrote it, where every byte reads as
//   Shift_JIS; code page 437 otherwise;
// - Windows: Shift_JIS where every byte reads so; code page 1252 otherwise;
// - Human68K, FM Towns and XOSK, Japanese systems: Shift_JIS, a byte that reads as none U+FFFD;
// - the Amiga, Unix and the others: ISO-8859-1.
// At levels 0 and 1 the header reader has turned MS-DOS's "\" into "/"; a "/" that stands where
// Shift_JIS's second byte of a character does was its 0x5C ("ソ" is 83 5C) and is read so.
std::string member_name_text(const std::string& name, unsigned char os, int level);

// What the page shows and saves for a member: its name's text (member_name_text) as shown_name
// shows it, any control character, C1 control or bidirectional mark as U+FFFD.
std::string shown_member_name(const MemberHeader& header);

// Whether the member is a folder: a directory entry (-lhd-), or an empty member whose name ends
// in "/", as the Amiga's LhA stores an empty folder.
bool names_folder(const MemberHeader& header);
