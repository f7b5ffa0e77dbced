/*
 * Converts names between UTF-16 and UTF-8 so that UTF-16 text comes back unchanged from a round
 * trip, even when it holds unpaired surrogates. Such a surrogate travels as a three-byte sequence,
 * which strict UTF-8 forbids, and the decoder accepts it again. Malformed bytes in the other
 * direction become U+FFFD, so that direction can lose information.
 */
#include "wide_names.hpp"

namespace {

void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // Surrogates are not refused here: a lone 0xD800 goes out as ED A0 80.
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf8_from_utf16(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code_point = text[i];
        // The bounds test must precede the look at the next unit; a high surrogate at the end
        // stays unpaired.
        if (is_high_surrogate(code_point) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, code_point);
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text)
{
    // By the sequence's length in bytes: the bits its lead byte holds, the least it may encode.
    static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // Refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    static constexpr char32_t SMALLEST_OF_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A stray continuation byte or a lead from 0xF8 up gets length 0, still a valid index into
        // both tables.
        const std::size_t length = lead < 0x80            ? 1
                                   : (lead >> 5) == 0x06 ? 2
                                   : (lead >> 4) == 0x0E ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        char32_t code_point = lead & LEAD_BITS[length];
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto continuation = static_cast<unsigned char>(text[i + k]);
            valid = (continuation & 0xC0) == 0x80;
            code_point = (code_point << 6) | (continuation & 0x3F);
        }
        // A byte that starts no well-formed sequence stands for itself as U+FFFD; names that
        // utf8_from_utf16 made never hold one.
        if (!valid || code_point < SMALLEST_OF_LENGTH[length] || code_point > 0x10FFFF) {
            out += u'\uFFFD';
            // Steps over one byte only, so E2 41 42 yields U+FFFD, then "A" and "B".
            ++i;
            continue;
        }
        if (code_point >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code_point);
        }
        i += length;
    }
    return out;
}
