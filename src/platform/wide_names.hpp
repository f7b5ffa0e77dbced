// SPDX-License-Identifier: MIT
#pragma once

// Windows names are UTF-16, the run's names UTF-8. A Windows name may hold an unpaired
// surrogate, which UTF-8 cannot express: it gets the three bytes that UTF-8's pattern would give
// it (the form known as WTF-8), so that the conversion back yields the very name and opens the
// very file that was named.

#include <string>
#include <string_view>

std::string utf8_from_utf16(std::u16string_view text);
std::u16string utf16_from_utf8(std::string_view text);
// The UTF-16 units of utf16_from_utf8, one to a wchar_t: a name as Windows' wide functions take
// it, where wchar_t is 16 bits.
std::wstring wide_name(std::string_view name);
