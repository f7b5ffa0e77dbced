// SPDX-License-Identifier: MIT
#include "member_paths.hpp"

#include "name_fold_table.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>

namespace {

// An extension longer than this is no extension but a part of the name, and may be shortened.
constexpr std::size_t EXTENSION_LIMIT = 32;

// The length of the sequence at text[at], 1 for a byte that starts none.
std::size_t sequence_length(std::string_view text, std::size_t at)
{
    return std::max<std::size_t>(utf8_sequence(text, at).length, 1);
}

std::size_t utf16_units(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size(); at += sequence_length(text, at)) {
        units += utf8_sequence(text, at).code_point >= 0x10000 ? 2 : 1;
    }
    return units;
}

// Windows' device names, which no file can bear, with or without an extension. Windows reads the
// name up to its first "." without the spaces before that dot (so "CON .txt" is CON too), case
// aside; COM and LPT take the digits 0 to 9 and the superscripts 1 to 3.
bool reserved(const std::string& part)
{
    std::string stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    for (char& c : stem) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    static const std::array<std::string_view, 6> names = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(names.begin(), names.end(), stem) != names.end()) {
        return true;
    }
    if (!stem.starts_with("COM") && !stem.starts_with("LPT")) {
        return false;
    }
    const std::string_view number = std::string_view(stem).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

void drop_trailing_dots_and_spaces(std::string& part)
{
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) {
        part.pop_back();
    }
}

// The part with `mark` before its extension, its name cut at a character's end so that the
// whole fits `limit` (in bytes, and in UTF-16 units); an ordinary name, never a device's.
std::string fitted_part(const std::string& part, const std::string& mark, std::size_t limit = PART_LIMIT)
{
    const std::size_t dot = part.rfind('.');
    const bool extended = dot != std::string::npos && dot > 0 && part.size() - dot <= EXTENSION_LIMIT;
    const std::string stem = extended ? part.substr(0, dot) : part;
    const std::string tail = mark + (extended ? part.substr(dot) : "");
    const std::size_t byte_room = limit - tail.size();
    const std::size_t unit_room = limit - utf16_units(tail);
    std::size_t kept = 0;
    std::size_t units = 0;
    while (kept < stem.size()) {
        const std::size_t length = sequence_length(stem, kept);
        const std::size_t more = utf8_sequence(stem, kept).code_point >= 0x10000 ? 2 : 1;
        if (kept + length > byte_room || units + more > unit_room) {
            break;
        }
        kept += length;
        units += more;
    }
    std::string fitted = stem.substr(0, kept) + tail;
    drop_trailing_dots_and_spaces(fitted);
    if (fitted.empty()) {
        fitted.push_back('_');
    }
    return reserved(fitted) ? fitted_part("_" + fitted, mark, limit) : fitted;
}

std::vector<std::string> parts_of(const std::string& path)
{
    std::vector<std::string> parts;
    for (std::size_t from = 0; from < path.size();) {
        const std::size_t end = std::min(path.find('/', from), path.size());
        parts.push_back(path.substr(from, end - from));
        from = end + 1;
    }
    return parts;
}

std::string joined(const std::string& folder, const std::string& part)
{
    return folder.empty() ? part : folder + "/" + part;
}

// Settles names of one kind, in the members' order: each takes its own where none before has
// it and no `other` does; those that cannot take the first marked name that is free, their last
// parts within `limit`.
class NameSettling {
public:
    NameSettling(const std::set<std::u32string>& other, std::size_t limit) : other_(other), limit_(limit) {}

    bool take(const std::string& name)
    {
        const std::u32string key = folded_name(name);
        return !other_.contains(key) && taken_.insert(key).second;
    }

    std::string marked(const std::string& folder, const std::string& part)
    {
        unsigned& next = next_[folded_name(joined(folder, part))];
        for (next = std::max(next, 2U);; ++next) {
            const std::string name = joined(folder, fitted_part(part, " (" + std::to_string(next) + ")", limit_));
            if (take(name)) {
                return name;
            }
        }
    }

private:
    const std::set<std::u32string>& other_;
    std::size_t limit_;
    std::set<std::u32string> taken_;
    std::map<std::u32string, unsigned> next_;
};

}  // namespace

std::string zip_path(const std::string& name, bool folder)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    bool first = true;
    while (from <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", from), name.size());
        std::string part = name.substr(from, end - from);
        from = end + 1;
        // A drive letter before the first part: "C:".
        if (first && part.size() >= 2 && part[1] == ':' &&
            ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'))) {
            part.erase(0, 2);
        }
        first = false;
        for (char& c : part) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
                c = '_';
            }
        }
        drop_trailing_dots_and_spaces(part);
        if (!part.empty()) {
            parts.push_back(fitted_part(part, ""));
        }
    }
    if (parts.empty()) {
        parts.emplace_back("member");
    }
    // The deepest folders give way where the whole is too long; the member's own part stays.
    std::size_t length = parts.size() - 1;
    for (const std::string& part : parts) {
        length += part.size();
    }
    while (length > PATH_LIMIT && parts.size() > 1) {
        const auto deepest = parts.end() - 2;
        length -= deepest->size() + 1;
        parts.erase(deepest);
    }
    std::string path;
    for (const std::string& part : parts) {
        path = joined(path, part);
    }
    return folder ? path + "/" : path;
}

std::u32string folded_name(const std::string& path)
{
    std::u32string key;
    for (std::size_t at = 0; at < path.size(); at += sequence_length(path, at)) {
        const Utf8Sequence sequence = utf8_sequence(path, at);
        // A byte that starts no character is told apart from every character, as a surrogate.
        const char32_t c = sequence.length == 0 ? 0xDC00 + static_cast<unsigned char>(path[at]) : sequence.code_point;
        if (c >= 0xAC00 && c <= 0xD7A3) {
            // A Hangul syllable decomposes into its leading consonant, its vowel and any trailing one.
            const char32_t index = c - 0xAC00;
            key += static_cast<char32_t>(0x1100 + index / 588);
            key += static_cast<char32_t>(0x1161 + index % 588 / 28);
            if (index % 28 != 0) {
                key += static_cast<char32_t>(0x11A7 + index % 28);
            }
            continue;
        }
        const NameFold* end = NAME_FOLDS + NAME_FOLD_COUNT;
        const NameFold* fold = std::lower_bound(NAME_FOLDS, end, c, [](const NameFold& f, char32_t v) { return f.from < v; });
        if (fold == end || fold->from != c) {
            key += c;
            continue;
        }
        for (const char32_t to : fold->to) {
            if (to != 0) {
                key += to;
            }
        }
    }
    return key;
}

std::vector<MemberPath> settle_member_paths(const std::vector<NamedMember>& members)
{
    // Every folder, named or on a path, spelt as it first came.
    std::map<std::u32string, std::string> folders;
    std::set<std::u32string> folder_keys;
    std::vector<std::pair<std::string, std::string>> placed;  // each member's folder and own part
    for (const NamedMember& member : members) {
        std::vector<std::string> parts = parts_of(zip_path(member.name, member.folder));
        const std::string own = member.folder ? "" : parts.back();
        if (!member.folder) {
            parts.pop_back();
        }
        std::string folder;
        for (const std::string& part : parts) {
            const std::string spelt = joined(folder, part);
            const std::u32string key = folded_name(spelt);
            folder = folders.try_emplace(key, spelt).first->second;
            folder_keys.insert(key);
        }
        placed.emplace_back(folder, own);
    }
    std::vector<MemberPath> paths(members.size());
    std::vector<std::size_t> marked;
    NameSettling files(folder_keys, PART_LIMIT);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& [folder, own] = placed[i];
        if (members[i].folder) {
            paths[i].in_zip = folder + "/";
        } else if (files.take(joined(folder, own))) {
            paths[i].in_zip = joined(folder, own);
        } else {
            marked.push_back(i);
        }
    }
    for (const std::size_t i : marked) {
        paths[i].in_zip = files.marked(placed[i].first, placed[i].second);
    }
    // The links' names, all in one folder where the browser saves them.
    const std::set<std::u32string> no_folders;
    NameSettling links(no_folders, LINK_LIMIT);
    marked.clear();
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!members[i].folder) {
            const std::string& path = paths[i].in_zip;
            paths[i].saved_as = fitted_part(path.substr(path.rfind('/') + 1), "", LINK_LIMIT);
            if (!links.take(paths[i].saved_as)) {
                marked.push_back(i);
            }
        }
    }
    for (const std::size_t i : marked) {
        paths[i].saved_as = links.marked("", paths[i].saved_as);
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string plain = zip_path(members[i].name, false);
        paths[i].marked = !members[i].folder && paths[i].saved_as != fitted_part(plain.substr(plain.rfind('/') + 1), "", LINK_LIMIT);
    }
    return paths;
}
