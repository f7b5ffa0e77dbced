// SPDX-License-Identifier: MIT
#include "member_decoder.hpp"

#include <lha_decoder.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>

namespace {

// Little-endian, so bytes 34 12 (hex) give 0x1234. Both b[at] and b[at + 1] must lie inside b, as
// nothing here checks it.
std::uint16_t get16(std::span<const unsigned char> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// What lhasa's decoder reads through: the source, never past the member's packed size.
struct Feed {
    const PackedSource& source;
    std::uint64_t left;
    // Set once the source gives less than was asked of it, and never cleared; decode_member uses
    // it to tell missing input from damaged data.
    bool ran_short = false;
};

// The callback through which lhasa pulls packed bytes; data is the Feed that decode_member owns.
// After one short answer the source is not called again.
std::size_t feed_decoder(void* buffer, std::size_t size, void* data)
{
    Feed& feed = *static_cast<Feed*>(data);
    if (feed.ran_short) {
        return 0;
    }
    const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(size, feed.left));
    const std::size_t given = asked == 0 ? 0 : feed.source({static_cast<unsigned char*>(buffer), asked});
    feed.left -= given;
    // With 100 bytes left, 64 asked and 60 given, this is true. When left is already 0, asked and
    // given are both 0, so the plain end of the packed data does not count as short.
    feed.ran_short = given < asked;
    return given;
}

struct FreeDecoder {
    void operator()(LHADecoder* decoder) const { lha_decoder_free(decoder); }
};

}  // namespace

std::uint16_t stated_data_crc(std::span<const unsigned char> header_bytes, const MemberHeader& header)
{
    // Levels 0 and 1 keep it right after the name as stored there (whose length is byte 21),
    // levels 2 and 3 at a fixed place.
    if (header.level <= 1) {
        // A name of 8 bytes fills bytes 22 to 29, so the CRC is read from bytes 30 and 31.
        return get16(header_bytes, 22 + std::size_t{header_bytes[21]});
    }
    return get16(header_bytes, 21);
}

// The sink gets data piece by piece before the CRC can be compared, so what it received counts
// only once the verdict is known.
MemberDecoding decode_member(const MemberHeader& header, std::uint16_t stated_crc, const PackedSource& source,
                             const DataSink& sink)
{
    MemberDecoding decoding;
    if (header.method == "-lhd-") {
        decoding.verdict = DecodeVerdict::FOLDER;
        return decoding;
    }
    // A copy, because lhasa takes the name as a non-const char pointer.
    std::string method = header.method;
    LHADecoderType* type = lha_decoder_for_name(method.data());
    if (type == nullptr) {
        decoding.verdict = DecodeVerdict::UNKNOWN_METHOD;
        return decoding;
    }
    Feed feed{source, header.packed_size};
    // Where size_t is narrower than a size the header can state (WebAssembly's), the data stops
    // short of it and is said to be so.
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>(header.original_size, std::numeric_limits<std::size_t>::max()));
    // The decoder keeps a pointer to feed, so it is declared after feed and freed before it, also
    // when the sink throws.
    const std::unique_ptr<LHADecoder, FreeDecoder> decoder(lha_decoder_new(type, feed_decoder, &feed, length));
    if (!decoder) {
        throw std::bad_alloc();
    }
    std::array<std::uint8_t, 65536> buffer;
    while (decoding.written < header.original_size) {
        const auto asked =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), header.original_size - decoding.written));
        const std::size_t got = lha_decoder_read(decoder.get(), buffer.data(), asked);
        if (got == 0) {
            break;
        }
        // The span points into buffer, which the next turn overwrites: the sink must use the bytes
        // before it returns.
        sink({buffer.data(), got});
        decoding.written += got;
    }
    if (decoding.written < header.original_size) {
        decoding.verdict = feed.ran_short ? DecodeVerdict::TRUNCATED : DecodeVerdict::SHORT;
    } else if (lha_decoder_get_crc(decoder.get()) != stated_crc) {
        decoding.verdict = DecodeVerdict::BAD_CRC;
    }
    return decoding;
}

// An empty string means there is nothing to report, for a folder too.
std::string decoding_problem(const MemberHeader& header, const MemberDecoding& decoding)
{
    const std::string name = shown_name(header.name);
    switch (decoding.verdict) {
    case DecodeVerdict::DECODED:
    case DecodeVerdict::FOLDER: return "";
    case DecodeVerdict::UNKNOWN_METHOD:
        return name + ": it is packed by " + shown_name(header.method) +
               ", a method that cannot be unpacked here; it is skipped";
    case DecodeVerdict::TRUNCATED:
        return name + ": the file ends inside its data; only " + std::to_string(decoding.written) + " of its " +
               std::to_string(header.original_size) + " bytes could be unpacked";
    case DecodeVerdict::SHORT:
        return name + ": its data gives " + std::to_string(decoding.written) + " bytes, not the " +
               std::to_string(header.original_size) + " its header states; the file is damaged";
    case DecodeVerdict::BAD_CRC:
        return name + ": its data does not match the CRC its header gives; the file is damaged";
    }
    return "";
}
