// SPDX-License-Identifier: MIT
#pragma once

// UTF-8 read one sequence at a time, for the names shown to a user (lzh_header.hpp) and the
// names handed to Windows (wide_names.hpp) alike.

#include <cstddef>
#include <string_view>

struct Utf8Sequence {
    char32_t code_point = 0;
    std::size_t length = 0;  // 0: no well-formed sequence starts at this byte
};

// The sequence at text[at]. Well-formed: a lead byte, as many continuation bytes as it calls for,
// in the shortest form for its code point (no overlong C0 AF for "/"), and no code point past
// U+10FFFF. A surrogate's three bytes are read as its code point, which only a Windows name
// holds (WTF-8); text that is shown refuses it (is_shown_letter).
Utf8Sequence utf8_sequence(std::string_view text, std::size_t at);

// Whether a code point stands for itself when shown: no control character (C0, DEL, C1), no
// surrogate, and none of the bidirectional marks and overrides, which would reorder the text
// around it.
bool is_shown_letter(char32_t code_point);
