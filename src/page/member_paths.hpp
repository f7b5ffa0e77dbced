// SPDX-License-Identifier: MIT
#pragma once

// The paths the page gives an archive's members, in the ZIP and as its links' names: each one a
// path that the common file systems take as it stands, and each one its member's alone, compared
// as the most folding of them compares (case aside, as Windows and macOS, and decomposed, as macOS).

#include <cstddef>
#include <string>
#include <vector>

// The most a part of a path may hold: bytes of UTF-8 (Linux, macOS) and UTF-16 units (Windows).
inline constexpr std::size_t PART_LIMIT = 255;
// The most a link's name may hold, in bytes: browsers save a download under its name and a mark of
// their own first (Chromium's ".crdownload", 11 bytes) and shorten a name that leaves no room.
inline constexpr std::size_t LINK_LIMIT = 240;
// The most a whole path may hold, in bytes, with room under Linux's 4096 for the folder it is
// extracted into: folders past it are left out.
inline constexpr std::size_t PATH_LIMIT = 3840;

// A member's name as a path that stays within the folder it is extracted into: its parts without
// "", "." and "..", a drive letter, control characters, the characters Windows refuses, trailing
// dots and spaces, and with Windows' reserved device names (CON, NUL .txt, COM1...) made
// ordinary; each part shortened to PART_LIMIT, its extension kept; "member" where nothing is
// left. The name is taken as UTF-8 (shown_name's). A folder's ends in "/".
std::string zip_path(const std::string& name, bool folder);

// A member as the page names it: its name as shown, and whether it is a folder.
struct NamedMember {
    std::string name;
    bool folder = false;
};

struct MemberPath {
    std::string in_zip;    // unique among the ZIP's files and folders; a folder's ends in "/"
    std::string saved_as;  // a file's link: its path's last part within LINK_LIMIT, unique among the links
    bool marked = false;   // the link's name is marked, for its path's or its name's sake
};

// The members' paths, in the archive's order. A folder spelt two ways is one folder, spelt as it
// first came; a file whose path another file has, or a folder has, is marked as its link is where
// another link has its name: " (2)" before its extension, or the first number from 2 that is free.
// A path that is no other's keeps its name, whatever came before it.
std::vector<MemberPath> settle_member_paths(const std::vector<NamedMember>& members);

// The path's key where names fold: case folded and decomposed.
std::u32string folded_name(const std::string& path);
