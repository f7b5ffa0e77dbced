// SPDX-License-Identifier: MIT
// libFuzzer target: walks the input's members a step at a time, as the page does, and unpacks
// each through lhasa's decoders. The step walk must list what the header reader's walk lists; a
// decoder never reads past a member's packed bytes nor gives more than its header states; a
// member said to be unpacked is whole; a member's ZIP path never leaves the folder.
#include "archive_step.hpp"
#include "lzh_header.hpp"
#include "member_decoder.hpp"
#include "member_name.hpp"
#include "member_paths.hpp"
#include "zip_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace {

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
    const std::string path = folder ? zip_entry.substr(0, zip_entry.size() - 1) : zip_entry;
    if (path.empty() || path.front() == '/') {
        fail("a ZIP path that is empty or absolute");
    }
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t end = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, end - from);
        if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ' ||
            std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == ':'; })) {
            fail("a ZIP path part that is no plain name");
        }
        from = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const unsigned char> bytes(data, size);
    const ArchiveWalk reference = walk_members(bytes);
    std::size_t listed = 0;
    for (std::size_t at = 0;;) {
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
            std::size_t position = at + header.length;
            std::uint64_t read = 0;
            std::uint64_t given = 0;
            const PackedSource source = [&](std::span<unsigned char> out) {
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
            if (given != decoding.unpacked && !(header.os == 'm' && decoding.unpacked >= 128)) {
                fail("data held back from a member that MacBinary does not wrap");
            }
            if ((decoding.verdict == DecodeVerdict::DECODED || decoding.verdict == DecodeVerdict::FOLDER) !=
                decoding_problem(header, decoding).empty()) {
                fail("a problem without words, or words without a problem");
            }
        }
        at += static_cast<std::size_t>(step.next);
    }
    return 0;
}
