// SPDX-License-Identifier: MIT
#include "crc32.hpp"

#include "reflected_crc.hpp"

// Inverts the CRC on entry and exit, so passing one call's result to the next continues it.
std::uint32_t zip_crc32(std::span<const unsigned char> data, std::uint32_t crc)
{
    return ~ReflectedCrc<std::uint32_t, 0xEDB88320>::update(data, ~crc);
}
