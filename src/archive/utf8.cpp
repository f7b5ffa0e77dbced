// SPDX-License-Identifier: MIT
#include "utf8.hpp"

// Reads a single UTF-8 sequence and tells which code points may be shown. The lead byte gives the
// length, each continuation byte adds six bits, and the finished value is checked against its
// range. The caller must keep at inside text and test for length 0 before stepping on by it.
Utf8Sequence utf8_sequence(std::string_view text, std::size_t at)
{
    // By the sequence's length in bytes: the bits its lead byte holds, the least it may encode.
    static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr char32_t SMALLEST_OF_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80            ? 1
                               : (lead >> 5) == 0x06 ? 2
                               : (lead >> 4) == 0x0E ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // Checked before the loop, so a sequence cut off by the end of text is refused without reading
    // past it.
    if (length == 0 || at + length > text.size()) {
        return {};
    }
    char32_t code_point = lead & LEAD_BITS[length];
    for (std::size_t k = 1; k < length; ++k) {
        const auto continuation = static_cast<unsigned char>(text[at + k]);
        if ((continuation & 0xC0) != 0x80) {
            return {};
        }
        code_point = (code_point << 6) | (continuation & 0x3F);
    }
    // F4 90 80 80 has the right shape but gathers 0x110000, so it fails here.
    if (code_point < SMALLEST_OF_LENGTH[length] || code_point > 0x10FFFF) {
        return {};
    }
    return {code_point, length};
}

bool is_shown_letter(char32_t c)
{
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    const bool bidirectional = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                               (c >= 0x2066 && c <= 0x2069);
    return !control && !surrogate && !bidirectional;
}
