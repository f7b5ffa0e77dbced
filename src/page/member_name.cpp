// SPDX-License-Identifier: MIT
#include "member_name.hpp"

#include "shift_jis_table.hpp"
#include "utf8.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace {

// Turns the bytes of a member's stored name into UTF-8 text. member_name_text lets well-formed
// UTF-8 through unchanged and otherwise picks a reader by the OS byte. The readers append one code
// point at a time through append_utf8, with U+FFFD where a byte stands for no character.
// read_shift_jis also reports whether every byte made sense, which decides if an MS-DOS or Windows
// name is read again by a single-byte code page.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Code page 437's upper half: accented letters, box drawing, Greek and mathematics.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Code page 1252's 0x80 to 0x9F, where it differs from ISO-8859-1; 0 where it names nothing.
constexpr char16_t CP1252_C1[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x0000, 0x017D, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
};

// Encodes without checking for surrogates or an upper limit, so callers must pass valid code
// points. U+30BD takes the three-byte branch and becomes E3 82 BD.
void append_utf8(std::string& out, char32_t c)
{
    const auto put = [&](unsigned value) { out += static_cast<char>(static_cast<unsigned char>(value)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

// An empty or pure ASCII name passes, so it never reaches the code pages. The surrogate range is
// tested here because a sequence of nonzero length may still encode one.
bool well_formed_utf8(std::string_view name)
{
    for (std::size_t i = 0; i < name.size();) {
        const Utf8Sequence sequence = utf8_sequence(name, i);
        if (sequence.length == 0 || (sequence.code_point >= 0xD800 && sequence.code_point <= 0xDFFF)) {
            return false;
        }
        i += sequence.length;
    }
    return true;
}

// Numbers two byte ranges as one run without the gap between them; a byte outside both has no
// index. For trail bytes, 0x40 to 0x7E give 0 to 62 and 0x80 to 0xFC give 63 to 187.
std::optional<std::size_t> index_of(unsigned char byte, unsigned char low1, unsigned char high1, unsigned char low2,
                                    unsigned char high2)
{
    if (byte >= low1 && byte <= high1) {
        return byte - low1;
    }
    if (byte >= low2 && byte <= high2) {
        return static_cast<std::size_t>(high1 - low1 + 1) + (byte - low2);
    }
    return std::nullopt;
}

// Shift_JIS: ASCII, half-width katakana (A1 to DF), and pairs of a lead and a trail byte. Answers
// whether every byte read as a character; one that did not is U+FFFD in `out`.
bool read_shift_jis(std::string_view name, bool slash_was_backslash, std::string& out)
{
    bool whole = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            append_utf8(out, byte);
            continue;
        }
        if (byte >= 0xA1 && byte <= 0xDF) {
            // A1 maps to U+FF61 and DF to U+FF9F.
            append_utf8(out, 0xFF61 + (byte - 0xA1));
            continue;
        }
        const std::optional<std::size_t> lead = index_of(byte, 0x81, 0x9F, 0xE0, 0xFC);
        std::optional<std::size_t> trail;
        // A lead byte that ends the name has no trail and falls through to U+FFFD.
        if (lead && i + 1 < name.size()) {
            auto second = static_cast<unsigned char>(name[i + 1]);
            // 0x2F lies below the trail range, so without this the pair would be lost and the
            // slash would split the name.
            if (second == '/' && slash_was_backslash) {
                second = 0x5C;
            }
            trail = index_of(second, 0x40, 0x7E, 0x80, 0xFC);
        }
        // Zero covers a missing index as well as a pair the table leaves empty; the table is read
        // only when both indices exist.
        const char16_t c = lead && trail ? SHIFT_JIS_PAIRS[*lead * SHIFT_JIS_TRAILS + *trail] : 0;
        if (c == 0) {
            append_utf8(out, REPLACEMENT);
            whole = false;
            // Only the lead byte is used up, and the next is read afresh: 81 20 gives U+FFFD and
            // then a space.
            continue;
        }
        append_utf8(out, c);
        // Steps over the trail byte; the loop's own increment covers the lead.
        ++i;
    }
    return whole;
}

// A code page of single bytes whose lower half is ASCII; `high` gives 0x80 onwards, 0 for none.
std::string read_single_bytes(std::string_view name, char32_t (*high)(unsigned char))
{
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const char32_t code_point = byte < 0x80 ? byte : high(byte);
        append_utf8(out, code_point == 0 ? REPLACEMENT : code_point);
    }
    return out;
}

// These three are called for bytes from 0x80 up only, as read_single_bytes handles ASCII itself; a
// lower byte would index before the table.
char32_t cp437(unsigned char byte) { return CP437_HIGH[byte - 0x80]; }
char32_t cp1252(unsigned char byte) { return byte < 0xA0 ? CP1252_C1[byte - 0x80] : byte; }
char32_t latin1(unsigned char byte) { return byte; }

}  // namespace

std::string member_name_text(const std::string& name, unsigned char os, int level)
{
    // This test has to come first: C3 A9, a UTF-8 "é", would also read as Shift_JIS without error,
    // as two half-width katakana.
    if (well_formed_utf8(name)) {
        return name;
    }
    const bool slash_was_backslash = level <= 1;
    std::string japanese;
    switch (os) {
    case lzh_os::NONE:
    case lzh_os::MSDOS:
        // A failed reading leaves its partial text in japanese, which is dropped, and the code
        // page starts again from the stored bytes.
        return read_shift_jis(name, slash_was_backslash, japanese) ? japanese : read_single_bytes(name, cp437);
    case lzh_os::WINDOWS_95:
    case lzh_os::WINDOWS_NT:
        return read_shift_jis(name, slash_was_backslash, japanese) ? japanese : read_single_bytes(name, cp1252);
    case lzh_os::HUMAN68K:
    case lzh_os::TOWNS_OS:
    // The result is ignored because there is no second reading to try; bad bytes stay as U+FFFD.
    case lzh_os::XOSK: read_shift_jis(name, slash_was_backslash, japanese); return japanese;
    default: return read_single_bytes(name, latin1);
    }
}

std::string shown_member_name(const MemberHeader& header)
{
    return shown_name(member_name_text(header.name, header.os, header.level));
}

bool names_folder(const MemberHeader& header)
{
    // The slash is looked for in the name as the header holds it, before any decoding. A member
    // with data stays a file even if its name ends in one.
    return header.method == "-lhd-" || (header.original_size == 0 && header.name.ends_with('/'));
}
