// SPDX-License-Identifier: MIT
// libFuzzer target: walks the input's members a step at a time, as the page does, and unpacks
// each through lhasa's decoders. The step walk must list what the header reader's walk lists; a
// decoder never reads past a member's packed bytes nor gives more than its header states; a
// member said to be unpacked is whole; a member's ZIP path never leaves the folder, and the paths
// the page gives an archive's members, each part within a file system's limits, are each its
// member's alone; the ZIP records made of them, read back by a reader of their own below, hold
// what they were given.
#include "archive_step.hpp"
#include "lzh_header.hpp"
#include "member_decoder.hpp"
#include "member_name.hpp"
#include "member_paths.hpp"
#include "zip_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace {

// The abort is what libFuzzer takes as a finding and saves the input for. The checks below count
// on this call not coming back: what follows one may use what it has just established, such as the
// records being there or a path not being empty.
void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A folder's path ends in "/"; every part before it is a plain name.
void check_path(const std::string& zip_entry, bool folder)
{
    if (folder && (zip_entry.empty() || zip_entry.back() != '/')) {
        fail("a folder's ZIP path that does not end in /");
    }
    // The folder's own "/" is taken off first, since the loop below would see an empty last part
    // after it: "a/b/" is checked as "a/b".
    const std::string path = folder ? zip_entry.substr(0, zip_entry.size() - 1) : zip_entry;
    if (path.empty() || path.front() == '/') {
        fail("a ZIP path that is empty or absolute");
    }
    // The bound is <=, so that a path still ending in "/" gives one more part, an empty one, and
    // fails: for "a/" the second round starts at 2, the path's size. The same bound lets the loop
    // end, as the last part's end is the size and the next start lies past it.
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t end = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, end - from);
        // The test for an empty part has to come first, as back() needs a character. Windows drops
        // a dot or space at a name's end and gives "\" and ":" a meaning of their own, so such a
        // part could land under another name or in another place.
        if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ' ||
            std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == ':'; })) {
            fail("a ZIP path part that is no plain name");
        }
        from = end + 1;
    }
}

// Reads a little-endian number of up to 8 bytes, from its last byte down: 50 4B 03 04 gives
// 0x04034B50. The range is checked here, so callers may ask for fields without knowing that the
// record is long enough.
std::uint64_t field(const ZipBytes& bytes, std::size_t at, std::size_t size)
{
    if (at + size > bytes.size()) {
        fail("a ZIP record shorter than its fields");
    }
    std::uint64_t value = 0;
    for (std::size_t i = size; i > 0; --i) {
        value = value << 8 | bytes[at + i - 1];
    }
    return value;
}

// A local header or a central record as a ZIP reader takes it: the fields at their places, the
// name as long as its length says, the Zip64 extra field where a field says 0xFFFFFFFF.
void check_record(const ZipBytes& record, bool central, const ZipEntry& entry, std::uint64_t offset)
{
    const std::size_t base = central ? 2 : 0;  // the central record's "version made by"
    if (field(record, 0, 4) != (central ? 0x02014B50U : 0x04034B50U)) {
        fail("a ZIP record without its signature");
    }
    const bool ascii = std::all_of(entry.path.begin(), entry.path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Bit 11 of the flags says that the name is UTF-8. It must be set exactly when the name has a
    // byte past 0x7F; setting it for a plain ASCII name fails too.
    if ((field(record, base + 6, 2) & 0x0800) != (ascii ? 0 : 0x0800) || field(record, base + 8, 2) != 0) {
        fail("a ZIP record's UTF-8 flag or method is not the name's or stored");
    }
    if (field(record, base + 14, 4) != entry.crc32) {
        fail("a ZIP record's CRC-32 is not the data's");
    }
    const std::size_t name_length = field(record, base + 26, 2);
    const std::size_t extra_length = field(record, base + 28, 2);
    const std::size_t name_at = central ? 46 : 30;
    // The sum must be exact, the central record's comment length (at 32) included. This also keeps
    // the name's range, copied next, inside the record.
    if (record.size() != name_at + name_length + extra_length + (central ? field(record, 32, 2) : 0)) {
        fail("a ZIP record whose lengths do not add up to its size");
    }
    if (std::string(record.begin() + static_cast<std::ptrdiff_t>(name_at),
                     record.begin() + static_cast<std::ptrdiff_t>(name_at + name_length)) != entry.path) {
        fail("a ZIP record holds another name");
    }
    std::uint64_t size = field(record, base + 18, 4);
    // A local header holds no offset, so the expected one stands in and the comparison at the end
    // then tests only the size and kind.
    std::uint64_t stored_offset = central ? field(record, 42, 4) : offset;
    std::size_t extra = name_at + name_length;
    // The extra field is read as an identifier (1) and a length, 2 bytes each, then two 8-byte
    // sizes and the offset: hence 4 for the size and 20 for the offset. The offset is looked up
    // only when the size field is 0xFFFFFFFF as well, so a central record that marks its offset
    // alone fails below.
    if (size == 0xFFFFFFFF) {
        if (extra_length < 4 || field(record, extra, 2) != 1) {
            fail("a ZIP record that says Zip64 without its extra field");
        }
        size = field(record, extra + 4, 8);
        if (central && stored_offset == 0xFFFFFFFF) {
            stored_offset = field(record, extra + 20, 8);
        }
    }
    if (size != entry.size || stored_offset != offset || (entry.folder != (entry.path.back() == '/'))) {
        fail("a ZIP record holds another size, offset or kind");
    }
}

// Counts what UTF-8 text takes in UTF-16: a continuation byte adds nothing, a lead byte from 0xF0
// on adds 2 for a surrogate pair, any other byte 1. C3 A9 gives 1, F0 9F 98 80 gives 2. The text
// is not checked for being well-formed.
std::size_t utf16_units(const std::string& text)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        units += (byte & 0xC0) == 0x80 ? 0 : byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The paths of one archive's members: plain, within the limits, and none another's.
void check_archive_paths(const std::vector<NamedMember>& members)
{
    const std::vector<MemberPath> paths = settle_member_paths(members);
    std::set<std::u32string> files;
    std::set<std::u32string> folders;
    std::set<std::u32string> links;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string& path = paths[i].in_zip;
        check_path(path, members[i].folder);
        if (path.size() > PATH_LIMIT + 16) {
            fail("a ZIP path longer than the limit");
        }
        // Here the bound is <, unlike in check_path, because a folder's path keeps its "/". For
        // "a/b/" the loop records the folders "a" and "a/b" and stops; for the file "a/b" it
        // records only "a".
        for (std::size_t from = 0; from < path.size();) {
            const std::size_t end = std::min(path.find('/', from), path.size());
            const std::string part = path.substr(from, end - from);
            if (part.size() > PART_LIMIT || utf16_units(part) > PART_LIMIT) {
                fail("a ZIP path's part longer than a file system takes");
            }
            if (end < path.size()) {
                folders.insert(folded_name(path.substr(0, end)));
            }
            from = end + 1;
        }
        // Only files must differ from one another; several members may name the same folder. Paths
        // are compared folded, so two names that fold alike count as one.
        if (!members[i].folder) {
            if (!files.insert(folded_name(path)).second) {
                fail("two files of one path");
            }
            if (paths[i].saved_as.empty() || paths[i].saved_as.find('/') != std::string::npos ||
                !links.insert(folded_name(paths[i].saved_as)).second) {
                fail("a link's name that is empty, holds a folder or is another link's");
            }
        }
        // The size and CRC-32 are made up from the index, so that they differ between files and a
        // value taken from another entry shows.
        const ZipEntry entry{path, members[i].folder ? 0 : i * 0x10001ULL, static_cast<std::uint32_t>(i * 0x9E3779B9U),
                             0x20CF6000, members[i].folder};
        for (const bool zip64 : {false, true}) {
            // The Zip64 round uses offsets from 4 GiB on, which no 32-bit field can hold, so the
            // reader above has to find them in the extra field.
            const std::uint64_t offset = zip64 ? 0x100000000ULL + i : i * 1000;
            const std::optional<ZipEntryRecords> records = zip_entry_records(entry, offset, zip64);
            if (!records) {
                fail("a ZIP entry refused for a path the page gives");
            }
            check_record(records->local, false, entry, offset);
            check_record(records->central, true, entry, offset);
        }
    }
    // This waits until all members are in, since either may come first: a file "a" and a later
    // file "a/b" clash only once the second has added the folder "a".
    for (const std::u32string& file : files) {
        if (folders.contains(file)) {
            fail("a file and a folder of one path");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const unsigned char> bytes(data, size);
    const ArchiveWalk reference = walk_members(bytes);
    std::size_t listed = 0;
    std::vector<NamedMember> named;
    for (std::size_t at = 0;;) {
        // Both sizes are all that remains of the input, so the step has nothing left to wait for
        // and NEEDS_MORE is an error.
        const WalkStep step = walk_step(bytes.subspan(at), size - at, size - at, listed > 0);
        if (step.kind == StepKind::NEEDS_MORE) {
            fail("the step asked for more than all the bytes there are");
        }
        if (step.kind != StepKind::MEMBER && step.kind != StepKind::PASSED_OVER) {
            if (listed != reference.members.size() || at != reference.stopped_at ||
                (step.kind == StepKind::END) != reference.whole) {
                fail("the step walk and the header reader's walk differ");
            }
            break;
        }
        if (step.kind == StepKind::MEMBER) {
            const MemberHeader& header = step.reading.header;
            if (header.name != reference.members[listed].name) {
                fail("the step walk lists another member");
            }
            ++listed;
            check_path(zip_path(shown_member_name(header), names_folder(header)), names_folder(header));
            named.push_back({shown_member_name(header), names_folder(header)});
            std::size_t position = at + header.length;
            std::uint64_t read = 0;
            std::uint64_t given = 0;
            const PackedSource source = [&](std::span<unsigned char> out) {
                // The source stops at the input's end, not at the end of the member's packed
                // bytes. A decoder that asks for too much therefore gets it, and the count in
                // `read` gives it away below.
                const std::size_t n = std::min(out.size(), size - position);
                std::copy_n(data + position, n, out.begin());
                position += n;
                read += n;
                return n;
            };
            const DataSink sink = [&](std::span<const unsigned char> piece) { given += piece.size(); };
            const MemberDecoding decoding =
                decode_member(header, stated_data_crc(bytes.subspan(at), header), source, sink);
            if (read > header.packed_size || decoding.unpacked > header.original_size || given > decoding.unpacked ||
                given != decoding.written) {
                fail("a decoder read past the packed bytes or gave more than the header states");
            }
            if (decoding.verdict == DecodeVerdict::DECODED && decoding.unpacked != header.original_size) {
                fail("a member said to be unpacked is not whole");
            }
            // Fewer bytes may be handed on than were unpacked only where a MacBinary header, 128
            // bytes long, can have been taken off. A 1000-byte data fork with a 300-byte resource
            // fork unpacks to 128 + 1024 + 384 = 1536 bytes, of which 1000 are given.
            if (given != decoding.unpacked && !(header.os == 'm' && decoding.unpacked >= 128)) {
                fail("data held back from a member that MacBinary does not wrap");
            }
            if ((decoding.verdict == DecodeVerdict::DECODED || decoding.verdict == DecodeVerdict::FOLDER) !=
                decoding_problem(header, decoding).empty()) {
                fail("a problem without words, or words without a problem");
            }
        }
        // `next` counts from this step's own start, as the step saw only the bytes from `at` on.
        at += static_cast<std::size_t>(step.next);
    }
    // Paths are settled over the whole list, as a clash shows only among all members. A walk that
    // stopped at a broken header comes here too, with the members listed until then.
    check_archive_paths(named);
    return 0;
}
