#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes name_fold_table.cpp: each code point that folds to others where a file system compares
names case aside and decomposed (Windows and macOS fold case a letter for a letter, "ß" stays;
macOS decomposes as its HFS+ did, which leaves U+2000 to U+2FFF, U+F900 to U+FAFF and U+2F800 to
U+2FAFF as they are). From Python's unicodedata: the canonical decomposition, each letter upper
cased and lower cased again where that gives one letter, and decomposed again. Hangul syllables
decompose by rule (member_paths.cpp), so are left out.

    python3 make_name_fold_table.py > name_fold_table.cpp
"""
import unicodedata

KEPT = [(0x2000, 0x2FFF), (0xF900, 0xFAFF), (0x2F800, 0x2FAFF)]


def decomposed(text):
    return "".join(c if any(low <= ord(c) <= high for low, high in KEPT) else unicodedata.normalize("NFD", c)
                   for c in text)


def one_letter(c):
    upper = c.upper() if len(c.upper()) == 1 else c
    return upper.lower() if len(upper.lower()) == 1 else upper


def main():
    rows = []
    for code_point in range(0x110000):
        if 0xD800 <= code_point <= 0xDFFF or 0xAC00 <= code_point <= 0xD7A3:
            continue
        folded = decomposed("".join(one_letter(c) for c in decomposed(chr(code_point))))
        if folded != chr(code_point):
            rows.append((code_point, [ord(c) for c in folded]))
    longest = max(len(to) for _, to in rows)
    print("// SPDX-License-Identifier: MIT")
    print("// Written by make_name_fold_table.py from Python's unicodedata "
          f"(Unicode {unicodedata.unidata_version}); do not edit by hand.")
    print('#include "name_fold_table.hpp"')
    print()
    print("#include <iterator>")
    print()
    print(f"static_assert(NAME_FOLD_LONGEST == {longest});")
    print("const NameFold NAME_FOLDS[] = {")
    for code_point, to in rows:
        print("    {0x%X, {%s}}," % (code_point, ", ".join("0x%X" % c for c in to)))
    print("};")
    print("const std::size_t NAME_FOLD_COUNT = std::size(NAME_FOLDS);")


main()
