// SPDX-License-Identifier: MIT
// libFuzzer target: lays each input into a zero-filled block as the run reads a file, and
// compares the search's answer with a plain re-statement of the rule; walks the input's members
// with the header reader, which must stay within the input and come to an end, every byte it
// passed accounted for by a member or by an extractor it passed over (the last one's cut short at
// the input's end where the walk says so).
#include "archive_search.hpp"
#include "lzh_header.hpp"
#include "reference_search.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ArchiveWalk walk = walk_members({data, size});
    std::size_t walked = 0;
    for (const MemberHeader& member : walk.members) {
        walked += member.length + member.packed_size;
        if (member.length < 22 || member.method.size() != 5 || shown_name(member.name).empty() != member.name.empty()) {
            std::abort();
        }
    }
    for (const MemberHeader& extractor : walk.passed_over) {
        walked += extractor.length + extractor.packed_size;
        if (!extractor.extractor || extractor.method != "-pms-") {
            std::abort();
        }
    }
    // A walk cut short ends at the end of the input, inside its last member's data.
    const bool accounted = walk.cut_short ? walked > size && walk.stopped_at == size : walked == walk.stopped_at;
    if (!accounted || walk.stopped_at > size) {
        std::fprintf(stderr, "walked %zu, stopped at %zu of %zu\n", walked, walk.stopped_at, size);
        std::abort();
    }

    const std::size_t n = std::min(size, BLOCK_SIZE);
    if (n == 0) {
        return 0;  // an empty file never reaches the search
    }
    std::array<unsigned char, BLOCK_SIZE> block{};
    std::copy_n(data, n, block.begin());
    const SearchResult found = find_archive_start(block, n);
    const SearchResult expected = reference_search(block, n);
    if (found.outcome != expected.outcome || found.offset != expected.offset) {
        std::fprintf(stderr, "n %zu: found outcome %d at %zu, expected outcome %d at %zu\n", n,
                    static_cast<int>(found.outcome), found.offset, static_cast<int>(expected.outcome),
                    expected.offset);
        std::abort();
    }
    return 0;
}
