// SPDX-License-Identifier: MIT
#pragma once

// The CRC-32 of ZIP, which the page runs every member's data through on its way out.

#include <cstdint>
#include <span>

// The CRC-32 of `data`, carried on from `crc` (the CRC of the bytes before it, 0 for none).
std::uint32_t zip_crc32(std::span<const unsigned char> data, std::uint32_t crc = 0);
