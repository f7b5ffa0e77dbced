// SPDX-License-Identifier: MIT
#pragma once

// Turns one member's packed bytes into its data through lhasa's decoders (liblhasa, ISC), and
// checks the data against what its header states: its size and its CRC-16. The header reader
// walks the archive; this only unpacks what it found.

#include "lzh_header.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// The CRC-16 of its data that a member's header states; header_bytes start at the header's first
// byte and hold at least header.length bytes of it.
std::uint16_t stated_data_crc(std::span<const unsigned char> header_bytes, const MemberHeader& header);

enum class DecodeVerdict {
    DECODED,         // as many bytes as the header states, and their CRC-16 matches
    FOLDER,          // "-lhd-": a folder (or LHA for Unix's link), no data
    UNKNOWN_METHOD,  // no decoder for the method; nothing was read
    TRUNCATED,       // the packed bytes ended before the packed size and the data is short
    SHORT,           // all the packed bytes are there, but they yield less than the header states
    BAD_CRC,         // the data's CRC-16 is not the header's
};

struct MemberDecoding {
    DecodeVerdict verdict = DecodeVerdict::DECODED;
    std::uint64_t unpacked = 0;  // bytes of data unpacked; never more than the header's original size
    std::uint64_t written = 0;   // of those, the bytes handed on: all but a MacBinary wrapping
};

// Fills its span with the member's next packed bytes and returns how many it gave; fewer than
// asked only where they end.
using PackedSource = std::function<std::size_t(std::span<unsigned char>)>;
// Takes the next piece of the member's data.
using DataSink = std::function<void(std::span<const unsigned char>)>;

// Where the decoder is to write the next piece of data: a span of at least one byte, which the
// sink is then handed (in place, or part of it: less a MacBinary wrapping).
using OutputRoom = std::function<std::span<unsigned char>()>;

// Whether lhasa's library has a decoder for the member's method (a folder has none).
bool has_decoder(const MemberHeader& header);

// Reads at most header.packed_size bytes from source and hands at most header.original_size
// bytes of data to sink. A file that MacLHA stored inside MacBinary's wrapping is handed on as
// lhasa writes it: its data fork alone (or its resource fork, where it has no data fork); the
// CRC-16 is still that of the whole. The data is decoded into the spans that room gives, where
// it is given, so that a sink that gathers the data finds it already in place; else into a
// buffer of its own.
MemberDecoding decode_member(const MemberHeader& header, std::uint16_t stated_crc, const PackedSource& source,
                             const DataSink& sink, const OutputRoom& room = {});

// What went wrong, in plain words, the member named as shown_name() shows it; "" for DECODED
// and FOLDER.
std::string decoding_problem(const MemberHeader& header, const MemberDecoding& decoding);
