// SPDX-License-Identifier: MIT
// The archive search, the walk through the members and the members' unpacking, exported to the
// page's script. Each report the page makes opens a walk of its own, and each worker an unpacking
// of its own: a handle, which holds its buffers and its last answer, so that no report reads
// another's. The script lays a file's bytes into the handle's buffer and asks where the archive
// begins, what a step of the walk finds (one record, step_record.hpp), where in a stretch of the
// file the next header might begin, or what a member's packed bytes unpack to. The unpacking runs
// in the page's worker, which hands the packed bytes over a slice at a time and takes the data a
// piece at a time: neither is held whole.
#include "archive_search.hpp"
#include "archive_step.hpp"
#include "crc32.hpp"
#include "json_record.hpp"
#include "lzh_header.hpp"
#include "member_decoder.hpp"
#include "member_name.hpp"
#include "member_paths.hpp"
#include "output_name.hpp"
#include "step_record.hpp"
#include "zip_writer.hpp"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

// The most of a file that the script lays in at once: a whole level-2 header (at most 65535
// bytes) with room to spare, or a stretch to look through for a header.
constexpr std::size_t READ_SIZE = 131072;

// A file's name, as UTF-8, for the script to lay in and have named as the tool names it.
constexpr std::size_t NAME_SIZE = 4096;

// The packed bytes asked for at once: fewer where each is a message to the page and back, which
// the worker asks for ahead while the decoder works.
#ifdef LZHSTRIP_RELAYED_READS
constexpr std::size_t PACKED_SIZE = 262144;
#else
constexpr std::size_t PACKED_SIZE = 1048576;
#endif

// The data handed to the script at once, but at a member's end: a Blob of the page's each.
constexpr std::size_t DATA_PIECE = 4194304;

// One report's walk: the file's first block for the search, the bytes at a place for a step, a
// stretch to look through for headers, and the last answer given.
struct Walk {
    std::array<unsigned char, BLOCK_SIZE> block{};
    std::array<unsigned char, READ_SIZE> header{};
    std::array<unsigned char, READ_SIZE> stretch{};
    std::array<char, NAME_SIZE> name{};
    std::string answer;
    ZipBytes zip_end;
};

// One worker's unpacking of its members: a member's header, the packed bytes the script laid in
// last and not yet handed to the decoder (lhasa's decoders ask for a few bytes at a time, the
// script is asked for a slice only once they are used up), what the decoder gave, and the ZIP's
// records of the member.
struct Unpacking {
    std::array<unsigned char, READ_SIZE> header{};
    std::array<unsigned char, PACKED_SIZE> packed{};
    std::size_t packed_at = 0;
    std::size_t packed_held = 0;
    std::uint64_t packed_from = 0;  // the file's offset of the next packed bytes to ask for
    std::uint64_t packed_left = 0;  // of the member's packed size, the bytes not yet asked for
    std::uint64_t unpacked_count = 0;
    std::uint32_t unpacked_crc32 = 0;
    // The member's data, decoded in place and handed to the script a piece at a time: the script
    // makes each piece a Blob (or hands it to the page) straight from the module's memory.
    std::vector<unsigned char> data = std::vector<unsigned char>(DATA_PIECE);
    std::size_t data_held = 0;
    ZipBytes zip;
    std::string answer;
    // Its members as named so far, in the archive's order, and their paths once settled.
    std::vector<NamedMember> named;
    std::vector<MemberPath> paths;
};

// The path of the unpacking's index-th member named, settled among them all the first time one is
// asked for.
const MemberPath& path_of(Unpacking& unpacking, std::size_t index)
{
    if (unpacking.paths.size() != unpacking.named.size()) {
        unpacking.paths = settle_member_paths(unpacking.named);
    }
    static const MemberPath none{"member", "member"};
    return index < unpacking.paths.size() ? unpacking.paths[index] : none;
}

}  // namespace

// The script's side of the unpacking (the worker's readPacked and takeData): the file's bytes
// from `at`, n of them (fewer only at the file's end), laid in at `out` (how many), told how much
// of the member's data is unpacked so far, for the progress; and the next piece of its data.
// The worker reads the file itself where the browser lets it (FileReaderSync) and the module
// then runs straight through; where it must ask the page for each slice, it waits for it, in the
// module built for that (Asyncify, LZHSTRIP_RELAYED_READS), which costs the decoders about a
// fifth of their speed.
#ifdef LZHSTRIP_RELAYED_READS
EM_ASYNC_JS(std::size_t, script_read_packed, (unsigned char* out, double at, std::size_t n, double unpacked),
            { return await Module["readPacked"](out, at, n, unpacked); });
#else
EM_JS(std::size_t, script_read_packed, (unsigned char* out, double at, std::size_t n, double unpacked),
      { return Module["readPacked"](out, at, n, unpacked); });
#endif
EM_JS(void, script_take_data, (const unsigned char* data, std::size_t n), { Module["takeData"](data, n); });

extern "C" {

// The window the search looks at: the most the script may lay into a walk's block.
std::size_t block_size() { return BLOCK_SIZE; }
std::size_t read_size() { return READ_SIZE; }
std::size_t name_size() { return NAME_SIZE; }

Walk* walk_open() { return new Walk; }
void walk_close(Walk* walk) { delete walk; }
unsigned char* walk_block(Walk* walk) { return walk->block.data(); }
unsigned char* walk_header(Walk* walk) { return walk->header.data(); }
unsigned char* walk_stretch(Walk* walk) { return walk->stretch.data(); }
char* walk_name(Walk* walk) { return walk->name.data(); }

// The n bytes at the block's front are the file's first; whatever the block holds behind them
// counts as 0. Answers -1 when no header passes, else the offset of the archive's first header:
// 0 for a file that is a plain archive already.
long search_block(Walk* walk, std::size_t n)
{
    const SearchResult start = find_archive_start(walk->block, n);
    return start.outcome == SearchOutcome::NO_ARCHIVE ? -1 : static_cast<long>(start.offset);
}

// The name of the plain archive made of the file whose name is the n bytes in the walk's name
// buffer: the command line's rule (output_name.hpp).
const char* download_name(Walk* walk, std::size_t n)
{
    walk->answer = converted_name(std::string(walk->name.data(), std::min(n, NAME_SIZE)));
    return walk->answer.c_str();
}

// The steps of the walk from a place on, as far as the n bytes laid in the walk's header buffer
// (the file's from there; the file holds `left` bytes from there on) tell them: a record of
// { steps, read }, each step's record (step_record.hpp) with its offset from the place, `read`
// the offset the walk goes on from. After the first step, a place whose header the bytes do not
// hold whole is left for the script to lay in from there: many members cost one read of the file.
const char* walk_steps_at(Walk* walk, std::size_t n, double left, int after_member)
{
    n = std::min(n, READ_SIZE);
    const auto file_left = static_cast<std::uint64_t>(left);
    bool after = after_member != 0;
    std::string steps = "[";
    std::uint64_t at = 0;
    while (true) {
        const std::span<const unsigned char> bytes = std::span(walk->header).first(n).subspan(std::min<std::uint64_t>(at, n));
        const WalkStep step = walk_step(bytes, file_left - at, READ_SIZE, after);
        if (at > 0 && step.kind == StepKind::NEEDS_MORE) {
            break;
        }
        std::string record = step_record(step, bytes.size(), READ_SIZE, after);
        record.insert(1, "\"offset\":" + std::to_string(at) + ",");
        steps += (steps.size() > 1 ? "," : "") + record;
        if (step.kind != StepKind::MEMBER && step.kind != StepKind::PASSED_OVER) {
            break;
        }
        after = after || step.kind == StepKind::MEMBER;
        at += step.next;
        if (at >= n) {
            break;
        }
    }
    walk->answer = steps + "]";
    return walk->answer.c_str();
}

// The first place at or after `from`, among the n bytes in the walk's stretch, where a header
// reads whole or runs past the n bytes; -1 when there is none. Places within 2 bytes of the end
// are left to the next stretch, which starts 2 bytes before this one ends.
long next_header(Walk* walk, std::size_t n, std::size_t from)
{
    n = std::min(n, READ_SIZE);
    const std::span<const unsigned char> stretch = std::span(walk->stretch).first(n);
    for (std::size_t at = from; at + 2 < n; ++at) {
        if (stretch[at + 2] != '-') {
            continue;
        }
        const HeaderVerdict verdict = read_member_header(stretch.subspan(at)).verdict;
        if (verdict == HeaderVerdict::READ || verdict == HeaderVerdict::TRUNCATED) {
            return static_cast<long>(at);
        }
    }
    return -1;
}

// The ZIP's end records, in the walk's ZIP buffer: their size.
double zip_end(Walk* walk, double count, double central_offset, double central_size)
{
    walk->zip_end = zip_end_records(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(central_offset),
                                    static_cast<std::uint64_t>(central_size));
    return static_cast<double>(walk->zip_end.size());
}
unsigned char* walk_zip_bytes(Walk* walk) { return walk->zip_end.data(); }

Unpacking* unpacking_open() { return new Unpacking; }
void unpacking_close(Unpacking* unpacking) { delete unpacking; }
unsigned char* unpacking_header(Unpacking* unpacking) { return unpacking->header.data(); }
unsigned char* unpacking_zip_bytes(Unpacking* unpacking) { return unpacking->zip.data(); }

// The paths are settled among all of the unpacking's members: each is named, in the archive's
// order, its header's n bytes in the unpacking's header buffer, before the first is unpacked.
void unpacking_name(Unpacking* unpacking, std::size_t n)
{
    const MemberHeader header = read_member_header(std::span(unpacking->header).first(std::min(n, READ_SIZE))).header;
    unpacking->named.push_back({shown_member_name(header), names_folder(header)});
}

// The index-th member's path in the ZIP, settled among all those named: where the page saves it
// into a folder the user picks, as well. A folder's ends in "/".
const char* unpacking_path(Unpacking* unpacking, std::size_t index) { return path_of(*unpacking, index).in_zip.c_str(); }

// Unpacks the index-th member named, whose header's n bytes the unpacking's header buffer holds,
// the header at `at` in the file, its packed bytes asked of the script, its data handed to it, and
// makes its records for a ZIP in which its local header starts `offset` bytes in. Answers one
// record: given, for a file that unpacks whole or a folder, with the name its link saves under,
// whether that name is marked to keep it apart from another's, its size, and its records' sizes
// (the local header, then the central directory record, in the unpacking's ZIP buffer; none where
// its path cannot stand in a ZIP), or the words for what went wrong. With `skip`, a file that a
// decoder unpacks is not unpacked at all: it is answered as given with the size its header
// states, and its records hold that size and a CRC-32 of 0, for the script to write over once
// the data has been unpacked.
const char* unpack_member(Unpacking* unpacking, std::size_t n, double at, double offset, std::size_t index, int skip)
{
    Unpacking& u = *unpacking;
    const HeaderReading reading = read_member_header(std::span(u.header).first(std::min(n, READ_SIZE)));
    const MemberHeader& header = reading.header;
    u.packed_at = 0;
    u.packed_held = 0;
    u.packed_from = static_cast<std::uint64_t>(at) + header.length;
    u.packed_left = header.packed_size;
    const PackedSource source = [&u](std::span<unsigned char> out) {
        std::size_t given = 0;
        while (given < out.size()) {
            if (u.packed_at == u.packed_held) {
                const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(u.packed_left, u.packed.size()));
                u.packed_at = 0;
                u.packed_held = ask == 0 ? 0 : std::min(script_read_packed(u.packed.data(), static_cast<double>(u.packed_from), ask,
                                                                                  static_cast<double>(u.unpacked_count)), ask);
                u.packed_from += u.packed_held;
                // Fewer than asked only at the file's end: the decoder then says the member is cut short.
                u.packed_left = u.packed_held < ask ? 0 : u.packed_left - u.packed_held;
                if (u.packed_held == 0) {
                    break;
                }
            }
            const std::size_t count = std::min(out.size() - given, u.packed_held - u.packed_at);
            std::copy_n(u.packed.begin() + static_cast<std::ptrdiff_t>(u.packed_at), count,
                        out.begin() + static_cast<std::ptrdiff_t>(given));
            u.packed_at += count;
            given += count;
        }
        return given;
    };
    u.unpacked_count = 0;
    u.unpacked_crc32 = 0;
    u.data_held = 0;
    // 64 KiB a call of the decoder: the data unpacked so far, which the progress counts, is told
    // with each read of packed bytes, and a read waits within a call.
    const OutputRoom room = [&u]() {
        return std::span(u.data).subspan(u.data_held, std::min<std::size_t>(65536, u.data.size() - u.data_held));
    };
    const DataSink sink = [&u](std::span<const unsigned char> piece) {
        u.unpacked_crc32 = zip_crc32(piece, u.unpacked_crc32);
        u.unpacked_count += piece.size();
        // In place but where a MacBinary wrapping was left out before it.
        if (piece.data() != u.data.data() + u.data_held) {
            std::memmove(u.data.data() + u.data_held, piece.data(), piece.size());
        }
        u.data_held += piece.size();
        if (u.data_held == u.data.size()) {
            script_take_data(u.data.data(), u.data_held);
            u.data_held = 0;
        }
    };
    // A folder (names_folder) has no data to unpack: an empty member named as one is none either.
    const bool folder = names_folder(header);
    JsonRecord record;
    // One of a method without a decoder is said so at once all the same.
    const bool skipped = skip != 0 && !folder && has_decoder(header);
    if (skipped) {
        u.unpacked_count = header.original_size;
    } else if (!folder) {
        const MemberDecoding decoding = decode_member(header, stated_data_crc(u.header, header), source, sink, room);
        if (u.data_held > 0) {
            script_take_data(u.data.data(), u.data_held);
            u.data_held = 0;
        }
        if (decoding.verdict != DecodeVerdict::DECODED) {
            record.field("given", false).field("problem", decoding_problem(header, decoding));
            u.answer = record.text();
            return u.answer.c_str();
        }
    }
    const MemberPath& path = path_of(u, index);
    const ZipEntry entry{path.in_zip, folder ? 0 : u.unpacked_count, folder ? 0 : u.unpacked_crc32, zip_dos_time(header), folder};
    const std::optional<ZipEntryRecords> records = zip_entry_records(entry, static_cast<std::uint64_t>(offset));
    u.zip.clear();
    if (records) {
        u.zip = records->local;
        u.zip.insert(u.zip.end(), records->central.begin(), records->central.end());
    }
    record.field("given", true)
        .field("file_name", path.saved_as)
        .field("marked", path.marked)
        .field("skipped", skipped)
        .field("size", folder ? 0 : u.unpacked_count)
        .field("local", static_cast<std::uint64_t>(records ? records->local.size() : 0))
        .field("central", static_cast<std::uint64_t>(records ? records->central.size() : 0));
    u.answer = record.text();
    return u.answer.c_str();
}

}
