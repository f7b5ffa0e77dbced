// SPDX-License-Identifier: MIT
#pragma once

// What each code point folds to where names compare case aside and decomposed
// (make_name_fold_table.py writes the table), in the order of the code points.

#include <cstddef>

inline constexpr std::size_t NAME_FOLD_LONGEST = 4;

struct NameFold {
    char32_t from;
    char32_t to[NAME_FOLD_LONGEST];  // 0 past its last
};

extern const NameFold NAME_FOLDS[];
extern const std::size_t NAME_FOLD_COUNT;
