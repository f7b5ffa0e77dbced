// SPDX-License-Identifier: MIT
// The archive search, the header reader and the members' unpacking, exported to the page's
// script: the script lays a file's bytes into a buffer and asks where the archive begins, what
// the header at a place says, where in a stretch of the file the next header might begin, or what
// a member's packed bytes unpack to. The unpacking runs in the page's worker, which hands the
// packed bytes over a slice at a time and takes the data a piece at a time: neither is held whole.
#include "archive_search.hpp"
#include "archive_step.hpp"
#include "crc32.hpp"
#include "lzh_header.hpp"
#include "output_name.hpp"
#include "member_decoder.hpp"
#include "member_name.hpp"
#include "member_paths.hpp"
#include "zip_writer.hpp"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

// The most of a file that the script lays in at once: a whole level-2 header (at most 65535
// bytes) with room to spare, or a stretch to look through for a header.
constexpr std::size_t READ_SIZE = 131072;

std::array<unsigned char, BLOCK_SIZE> block{};
std::array<unsigned char, READ_SIZE> header_bytes{};
std::array<unsigned char, READ_SIZE> stretch{};

// A file's name, as UTF-8, for the script to lay in and have named as the tool names it.
constexpr std::size_t NAME_SIZE = 4096;
std::array<char, NAME_SIZE> name_bytes{};
std::string converted;

// The last header read, for the script to ask of field by field, and the last step of the walk.
HeaderReading reading{HeaderVerdict::TRUNCATED, {}};
std::string name;
WalkStep step;

// The packed bytes the script laid in last, not yet handed to the decoder; lhasa's decoders ask
// for a few bytes at a time, the script is asked for a slice only once they are used up.
std::array<unsigned char, 262144> packed{};
std::size_t packed_at = 0;
std::size_t packed_held = 0;
// Of the member's data: how much the decoder gave, and its CRC-32 for the ZIP.
std::uint64_t unpacked_count = 0;
std::uint32_t unpacked_crc32 = 0;
std::string problem;

// The members of the archive being unpacked, as named so far, and their paths once settled.
std::vector<NamedMember> named;
std::vector<MemberPath> paths;

// The path of the index-th member named, settled among them all the first time one is asked for.
const MemberPath& path_of(std::size_t index)
{
    if (paths.size() != named.size()) {
        paths = settle_member_paths(named);
    }
    static const MemberPath none{"member", "member"};
    return index < paths.size() ? paths[index] : none;
}

// The last records made for the ZIP, and where the local header among them ends.
ZipBytes zip_out;
std::size_t zip_local = 0;

}  // namespace

// The script's side of the unpacking (the worker's readPacked and takeData): the next packed bytes
// of the member, at most n of them, laid in at `out` (how many, 0 at their end), which the worker
// waits for, since it asks the page for them; and the next piece of its data.
EM_ASYNC_JS(std::size_t, script_read_packed, (unsigned char* out, std::size_t n), { return await Module["readPacked"](out, n); });
EM_JS(void, script_take_data, (const unsigned char* data, std::size_t n), { Module["takeData"](data, n); });

extern "C" {

unsigned char* block_buffer() { return block.data(); }

// The window the search looks at: the most the script may lay into the block buffer.
std::size_t block_size() { return BLOCK_SIZE; }

// The n bytes at the block's front are the file's first; whatever the buffer holds behind them
// counts as 0. Answers -1 when no header passes, else the offset of the archive's first header:
// 0 for a file that is a plain archive already.
long search_block(std::size_t n)
{
    const SearchResult start = find_archive_start(block, n);
    return start.outcome == SearchOutcome::NO_ARCHIVE ? -1 : static_cast<long>(start.offset);
}

char* name_buffer() { return name_bytes.data(); }
std::size_t name_size() { return NAME_SIZE; }

// The name of the plain archive made of the file whose name is the n bytes in the name buffer:
// the command line's rule (output_name.hpp).
const char* download_name(std::size_t n)
{
    converted = converted_name(std::string(name_bytes.data(), std::min(n, NAME_SIZE)));
    return converted.c_str();
}

unsigned char* header_buffer() { return header_bytes.data(); }
unsigned char* stretch_buffer() { return stretch.data(); }
std::size_t read_size() { return READ_SIZE; }

// Reads the header at the front of the n bytes in the header buffer; answers its HeaderVerdict's
// number in the enum's order, and keeps what it read for the calls below.
int read_header(std::size_t n)
{
    reading = read_member_header(std::span(header_bytes).first(std::min(n, READ_SIZE)));
    name = shown_member_name(reading.header);
    return static_cast<int>(reading.verdict);
}

// One step of the walk at a place: the n bytes in the header buffer are the file's from there, and
// the file holds `left` bytes from there on; after_member is 1 when a listed member came before.
// Answers its StepKind's number in the enum's order, and keeps the header it read for the calls
// below.
int walk_step_at(std::size_t n, double left, int after_member)
{
    step = walk_step(std::span(header_bytes).first(std::min(n, READ_SIZE)), static_cast<std::uint64_t>(left), READ_SIZE,
                     after_member != 0);
    reading = step.reading;
    name = shown_member_name(reading.header);
    return static_cast<int>(step.kind);
}

// Where the walk stopped: the HeaderVerdict's number, or -1 where the data runs past the file's end.
int step_verdict() { return step.data_past_end ? -1 : static_cast<int>(step.reading.verdict); }

// Sizes as doubles, which JavaScript's numbers hold exactly up to 2^53.
double step_needed() { return static_cast<double>(step.needed); }
double step_next() { return static_cast<double>(step.next); }
double step_padding() { return static_cast<double>(step.padding); }
double step_trailing() { return static_cast<double>(step.trailing); }
double step_following() { return static_cast<double>(step.following); }
double header_length() { return static_cast<double>(reading.header.length); }
double header_packed_size() { return static_cast<double>(reading.header.packed_size); }
double header_original_size() { return static_cast<double>(reading.header.original_size); }
const char* header_method() { return reading.header.method.c_str(); }
const char* header_name() { return name.c_str(); }
double header_time() { return reading.header.time; }
int header_unix_time() { return reading.header.unix_time ? 1 : 0; }
int header_extractor() { return reading.header.extractor ? 1 : 0; }

// The first place at or after `from`, among the n bytes in the stretch buffer, where a header
// reads whole or runs past the n bytes; -1 when there is none. Places within 2 bytes of the end
// are left to the next stretch, which starts 2 bytes before this one ends.
long next_header(std::size_t n, std::size_t from)
{
    n = std::min(n, READ_SIZE);
    for (std::size_t at = from; at + 2 < n; ++at) {
        if (stretch[at + 2] != '-') {
            continue;
        }
        const HeaderVerdict verdict = read_member_header(std::span(stretch).first(n).subspan(at)).verdict;
        if (verdict == HeaderVerdict::READ || verdict == HeaderVerdict::TRUNCATED) {
            return static_cast<long>(at);
        }
    }
    return -1;
}

// Unpacks the member whose header the header buffer holds and was read last, its packed bytes
// asked of the script, its data handed to it; answers its DecodeVerdict's number in the enum's
// order. The words for what went wrong stay until the next call.
int unpack_member()
{
    packed_at = 0;
    packed_held = 0;
    const PackedSource source = [](std::span<unsigned char> out) {
        std::size_t given = 0;
        while (given < out.size()) {
            if (packed_at == packed_held) {
                packed_at = 0;
                packed_held = std::min(script_read_packed(packed.data(), packed.size()), packed.size());
                if (packed_held == 0) {
                    break;
                }
            }
            const std::size_t n = std::min(out.size() - given, packed_held - packed_at);
            std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(packed_at), n,
                        out.begin() + static_cast<std::ptrdiff_t>(given));
            packed_at += n;
            given += n;
        }
        return given;
    };
    unpacked_count = 0;
    unpacked_crc32 = 0;
    const DataSink sink = [](std::span<const unsigned char> piece) {
        unpacked_crc32 = zip_crc32(piece, unpacked_crc32);
        unpacked_count += piece.size();
        script_take_data(piece.data(), piece.size());
    };
    const MemberDecoding decoding = decode_member(reading.header, stated_data_crc(header_bytes, reading.header), source, sink);
    problem = decoding_problem(reading.header, decoding);
    return static_cast<int>(decoding.verdict);
}

double unpacked_size() { return static_cast<double>(unpacked_count); }
const char* unpack_problem() { return problem.c_str(); }

// Whether the member whose header was read last is a folder (names_folder).
int header_folder() { return names_folder(reading.header) ? 1 : 0; }

// The paths are settled among all of an archive's members: each is named, in the archive's order,
// before the first path is asked for.
void forget_names()
{
    named.clear();
    paths.clear();
}

void name_member() { named.push_back({shown_member_name(reading.header), names_folder(reading.header)}); }

// The ZIP's records for the index-th member named, whose header was read last, its local header
// starting `offset` bytes into the ZIP: the local header, then the central directory record, in
// the ZIP buffer; nothing where its path cannot stand in a ZIP. A file's data is what the last
// call of unpack_member gave.
void zip_records(double offset, int folder, std::size_t index)
{
    const bool is_folder = folder != 0;
    const ZipEntry entry{path_of(index).in_zip, is_folder ? 0 : unpacked_count, is_folder ? 0 : unpacked_crc32,
                         zip_dos_time(reading.header), is_folder};
    const std::optional<ZipEntryRecords> records = zip_entry_records(entry, static_cast<std::uint64_t>(offset));
    zip_out.clear();
    zip_local = 0;
    if (records) {
        zip_out = records->local;
        zip_out.insert(zip_out.end(), records->central.begin(), records->central.end());
        zip_local = records->local.size();
    }
}

// The ZIP's end records, in the ZIP buffer.
void zip_end(double count, double central_offset, double central_size)
{
    zip_out = zip_end_records(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(central_offset),
                              static_cast<std::uint64_t>(central_size));
    zip_local = 0;
}

// The name the index-th member named is saved under by its link.
const char* file_name(std::size_t index) { return path_of(index).saved_as.c_str(); }

// Whether that name is marked, to keep it apart from another member's: the list says so.
int file_marked(std::size_t index) { return path_of(index).marked ? 1 : 0; }

unsigned char* zip_bytes() { return zip_out.data(); }
double zip_size() { return static_cast<double>(zip_out.size()); }
double zip_local_size() { return static_cast<double>(zip_local); }

}
