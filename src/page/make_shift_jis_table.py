#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes shift_jis_table.cpp: the double-byte characters of Shift_JIS as Microsoft's code page 932
has them (what Japanese MS-DOS and Windows archivers wrote), from Python's own cp932 codec.
The user-defined area (lead bytes 0xF0 to 0xF9, Unicode's private use) is left out: it names no
letter anyone else can read.

    python3 make_shift_jis_table.py > shift_jis_table.cpp
"""

LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))


def code_point(lead, trail):
    try:
        text = bytes([lead, trail]).decode("cp932")
    except UnicodeDecodeError:
        return 0
    if len(text) != 1 or 0xE000 <= ord(text) <= 0xF8FF:
        return 0
    return ord(text)


def main():
    values = [code_point(lead, trail) for lead in LEADS for trail in TRAILS]
    print("// SPDX-License-Identifier: MIT")
    print("// Written by make_shift_jis_table.py from Python's cp932 codec; do not edit by hand.")
    print('#include "shift_jis_table.hpp"')
    print()
    print("const char16_t SHIFT_JIS_PAIRS[SHIFT_JIS_LEADS * SHIFT_JIS_TRAILS] = {")
    for at in range(0, len(values), 12):
        print("    " + ", ".join("0x%04X" % v for v in values[at:at + 12]) + ",")
    print("};")


main()
