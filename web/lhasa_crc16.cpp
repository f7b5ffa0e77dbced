// SPDX-License-Identifier: MIT
// lhasa's decoders keep each member's CRC-16 through lhasa's lha_crc16_buf (its crc16.c, a byte
// at a time); the page compiles this in its place: the same CRC, the header reader's, eight bytes
// a step.
#include "lzh_header.hpp"

#include <cstddef>
#include <cstdint>

extern "C" void lha_crc16_buf(std::uint16_t* crc, std::uint8_t* buf, std::size_t buf_len)
{
    *crc = crc16({buf, buf_len}, *crc);
}
