// SPDX-License-Identifier: MIT
#include "wide_names.hpp"

#include "utf8.hpp"

namespace {

// The first byte tells the length, and each later byte carries six bits. Surrogates are not
// refused: a lone 0xD800 takes the three-byte branch and becomes ED A0 80.
void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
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
        // The size check has to precede the read of text[i + 1]. A surrogate without its partner
        // keeps its own value and is encoded alone.
        if (is_high_surrogate(code_point) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Without this step the low half would be encoded a second time, on its own.
            ++i;
        }
        append_utf8(out, code_point);
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = utf8_sequence(text, i);
        // A byte that starts no well-formed sequence stands for itself as U+FFFD; names that
        // utf8_from_utf16 made never hold one. A surrogate's three bytes give it back.
        if (sequence.length == 0) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        const char32_t code_point = sequence.code_point;
        if (code_point >= 0x10000) {
            // The inverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, which splits into
            // 0x3D and 0x200, so D83D DE00.
            out += static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code_point);
        }
        // The length is not zero here, so the loop always moves on.
        i += sequence.length;
    }
    return out;
}

std::wstring wide_name(std::string_view name)
{
    const std::u16string utf16 = utf16_from_utf8(name);
    // The braces select the iterator-range constructor, and a surrogate pair stays two elements.
    return {utf16.begin(), utf16.end()};
}
