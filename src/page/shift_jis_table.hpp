// SPDX-License-Identifier: MIT
#pragma once

// Shift_JIS's double-byte characters, as code page 932 has them (make_shift_jis_table.py).

#include <cstddef>

// Lead bytes 0x81 to 0x9F and 0xE0 to 0xFC; trail bytes 0x40 to 0x7E and 0x80 to 0xFC.
inline constexpr std::size_t SHIFT_JIS_LEADS = 60;
inline constexpr std::size_t SHIFT_JIS_TRAILS = 188;

// By lead's index times SHIFT_JIS_TRAILS plus trail's index: the character's code point, 0 where
// the pair names none.
extern const char16_t SHIFT_JIS_PAIRS[SHIFT_JIS_LEADS * SHIFT_JIS_TRAILS];
