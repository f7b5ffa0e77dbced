// SPDX-License-Identifier: MIT
#include "member_decoder.hpp"

#include "member_name.hpp"

#include <lha_decoder.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

std::uint16_t get16(std::span<const unsigned char> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// What lhasa's decoder reads through: the source, never past the member's packed size. The
// decoder asks for 1 to 4 bytes at a time; they come from a buffer that the source fills in
// bulk, rather than a call of the source each.
struct Feed {
    const PackedSource& source;
    std::uint64_t left;  // of the packed size, the bytes not yet taken from the source
    std::vector<unsigned char> held;
    std::size_t at = 0;
    std::size_t end = 0;
    bool ran_short = false;
    bool source_ended = false;
};

std::size_t feed_decoder(void* buffer, std::size_t size, void* data)
{
    Feed& feed = *static_cast<Feed*>(data);
    auto* out = static_cast<unsigned char*>(buffer);
    // Most asks: the buffer holds them.
    if (size <= feed.end - feed.at) {
        const unsigned char* held = feed.held.data() + feed.at;
        for (std::size_t i = 0; i < size; ++i) {
            out[i] = held[i];
        }
        feed.at += size;
        return size;
    }
    if (feed.ran_short) {
        return 0;
    }
    const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(size, feed.end - feed.at + feed.left));
    std::size_t given = 0;
    while (given < asked) {
        if (feed.at == feed.end) {
            if (feed.source_ended) {
                break;
            }
            const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(feed.held.size(), feed.left));
            const std::size_t got = feed.source({feed.held.data(), ask});
            feed.at = 0;
            feed.end = got;
            feed.left -= got;
            feed.source_ended = got < ask;
            continue;
        }
        const std::size_t n = std::min(asked - given, feed.end - feed.at);
        for (std::size_t i = 0; i < n; ++i) {
            out[given + i] = feed.held[feed.at + i];
        }
        feed.at += n;
        given += n;
    }
    feed.ran_short = given < asked;
    return given;
}

struct FreeDecoder {
    void operator()(LHADecoder* decoder) const { lha_decoder_free(decoder); }
};

constexpr std::size_t MACBINARY_HEADER = 128;
// Classic Mac OS counts seconds from 1904, Unix from 1970.
constexpr std::uint64_t MAC_EPOCH_BEFORE_UNIX = 2082844800;
// MacBinary's time is the Mac's local time; time zones lie at most 14 hours from UTC.
constexpr std::uint64_t MOST_ZONE_OFFSET = 14 * 60 * 60;

std::uint32_t get32_big_endian(std::span<const unsigned char> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

bool all_zero(std::span<const unsigned char> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

// The member's time in seconds since 1970, an MS-DOS time read as UTC.
std::uint64_t seconds_since_1970(const MemberHeader& header)
{
    if (header.unix_time) {
        return header.time;
    }
    const std::int64_t year = 1980 + (header.time >> 25);
    const std::int64_t month = (header.time >> 21) & 15;
    const std::int64_t day = (header.time >> 16) & 31;
    // Days from a civil date (Howard Hinnant's algorithm).
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = y / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const std::int64_t days = era * 146097 + day_of_era - 719468;
    const std::uint32_t in_day = (header.time >> 11 & 31) * 3600 + (header.time >> 5 & 63) * 60 + (header.time & 31) * 2;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(days, 0)) * 86400 + in_day;
}

// Whether the data's first 128 bytes are the MacBinary header MacLHA puts in front of a file, as
// lhasa tells it: MacBinary has no magic number, so the fields that must be zero are, the name
// is the member's, the forks with the header fill the member to its next 128 bytes, and the
// modification time lies within a time zone of the member's. A MacBinary file archived as it is
// has a name of its own (".bin") and so is left whole.
bool is_macbinary_header(std::span<const unsigned char> data, const MemberHeader& header)
{
    const std::size_t name_length = data[1];
    const std::size_t slash = header.name.rfind('/');
    const std::string name = slash == std::string::npos ? header.name : header.name.substr(slash + 1);
    // Byte for byte, whatever the name's encoding.
    const auto same_byte = [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; };
    if (data[0] != 0 || data[0x4A] != 0 || data[0x52] != 0 || !all_zero(data.subspan(0x63)) || name_length > 63 ||
        name_length != name.size() || !std::equal(name.begin(), name.end(), data.begin() + 2, same_byte) ||
        !all_zero(data.subspan(2 + name_length, 63 - name_length))) {
        return false;
    }
    const std::uint64_t forks = std::uint64_t{get32_big_endian(data, 0x53)} + get32_big_endian(data, 0x57);
    if ((forks + MACBINARY_HEADER + 127) / 128 * 128 != header.original_size) {
        return false;
    }
    const std::uint64_t modified = get32_big_endian(data, 0x5F);
    const std::uint64_t stated = seconds_since_1970(header);
    if (modified < MAC_EPOCH_BEFORE_UNIX) {
        return false;
    }
    const std::uint64_t local = modified - MAC_EPOCH_BEFORE_UNIX;
    return (local > stated ? local - stated : stated - local) <= MOST_ZONE_OFFSET;
}

// Hands the data on, less MacLHA's MacBinary wrapping where its first 128 bytes are one: then
// only the data fork, or the resource fork where the data fork is empty.
class MacBinaryUnwrap {
public:
    MacBinaryUnwrap(const MemberHeader& header, const DataSink& sink)
        : header_(header), sink_(sink), deciding_(header.os == 'm' && header.original_size >= MACBINARY_HEADER)
    {
    }

    // Returns how many bytes of piece it handed on.
    std::uint64_t take(std::span<const unsigned char> piece)
    {
        std::uint64_t handed = 0;
        if (deciding_) {
            const std::size_t n = std::min(piece.size(), MACBINARY_HEADER - held_.size());
            held_.insert(held_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
            piece = piece.subspan(n);
            if (held_.size() < MACBINARY_HEADER) {
                return 0;
            }
            deciding_ = false;
            if (is_macbinary_header(held_, header_)) {
                const std::uint32_t data_fork = get32_big_endian(held_, 0x53);
                left_ = data_fork > 0 ? data_fork : get32_big_endian(held_, 0x57);
            } else {
                handed += hand_on(held_);
            }
        }
        return handed + hand_on(piece);
    }

    // The data ended before 128 bytes could tell: what was held back, as it is.
    std::uint64_t finish()
    {
        if (!deciding_) {
            return 0;
        }
        deciding_ = false;
        return hand_on(held_);
    }

private:
    std::uint64_t hand_on(std::span<const unsigned char> piece)
    {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left_));
        if (n > 0) {
            sink_(piece.first(n));
        }
        left_ -= n;
        return n;
    }

    const MemberHeader& header_;
    const DataSink& sink_;
    bool deciding_;
    std::vector<unsigned char> held_;
    std::uint64_t left_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace

std::uint16_t stated_data_crc(std::span<const unsigned char> header_bytes, const MemberHeader& header)
{
    // Levels 0 and 1 keep it right after the name as stored there (whose length is byte 21),
    // levels 2 and 3 at a fixed place.
    if (header.level <= 1) {
        return get16(header_bytes, 22 + std::size_t{header_bytes[21]});
    }
    return get16(header_bytes, 21);
}

bool has_decoder(const MemberHeader& header)
{
    std::string method = header.method;
    return header.method != "-lhd-" && lha_decoder_for_name(method.data()) != nullptr;
}

MemberDecoding decode_member(const MemberHeader& header, std::uint16_t stated_crc, const PackedSource& source,
                             const DataSink& sink, const OutputRoom& room)
{
    MemberDecoding decoding;
    if (header.method == "-lhd-") {
        decoding.verdict = DecodeVerdict::FOLDER;
        return decoding;
    }
    std::string method = header.method;
    LHADecoderType* type = lha_decoder_for_name(method.data());
    if (type == nullptr) {
        decoding.verdict = DecodeVerdict::UNKNOWN_METHOD;
        return decoding;
    }
    Feed feed{source, header.packed_size,
              std::vector<unsigned char>(static_cast<std::size_t>(std::min<std::uint64_t>(header.packed_size, 65536)))};
    // Where size_t is narrower than a size the header can state (WebAssembly's), the data stops
    // short of it and is said to be so.
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>(header.original_size, std::numeric_limits<std::size_t>::max()));
    const std::unique_ptr<LHADecoder, FreeDecoder> decoder(lha_decoder_new(type, feed_decoder, &feed, length));
    if (!decoder) {
        throw std::bad_alloc();
    }
    std::array<std::uint8_t, 65536> own;
    MacBinaryUnwrap unwrap(header, sink);
    while (decoding.unpacked < header.original_size) {
        const std::span<unsigned char> buffer = room ? room() : std::span<unsigned char>(own);
        const auto asked =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), header.original_size - decoding.unpacked));
        const std::size_t got = lha_decoder_read(decoder.get(), buffer.data(), asked);
        if (got == 0) {
            break;
        }
        decoding.written += unwrap.take(buffer.first(got));
        decoding.unpacked += got;
    }
    decoding.written += unwrap.finish();
    if (decoding.unpacked < header.original_size) {
        decoding.verdict = feed.ran_short ? DecodeVerdict::TRUNCATED : DecodeVerdict::SHORT;
    } else if (lha_decoder_get_crc(decoder.get()) != stated_crc) {
        decoding.verdict = DecodeVerdict::BAD_CRC;
    }
    return decoding;
}

std::string decoding_problem(const MemberHeader& header, const MemberDecoding& decoding)
{
    const std::string name = shown_member_name(header);
    switch (decoding.verdict) {
    case DecodeVerdict::DECODED:
    case DecodeVerdict::FOLDER: return "";
    case DecodeVerdict::UNKNOWN_METHOD:
        return name + ": it is packed by " + shown_name(header.method) +
               ", a method that cannot be unpacked here; it is skipped";
    case DecodeVerdict::TRUNCATED:
        return name + ": the file ends inside its data; only " + std::to_string(decoding.unpacked) + " of its " +
               std::to_string(header.original_size) + " bytes could be unpacked";
    case DecodeVerdict::SHORT:
        return name + ": its data gives " + std::to_string(decoding.unpacked) + " bytes, not the " +
               std::to_string(header.original_size) + " its header states; the file is damaged";
    case DecodeVerdict::BAD_CRC:
        return name + ": its data does not match the CRC its header gives; the file is damaged";
    }
    return "";
}
