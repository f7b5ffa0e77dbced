// libFuzzer target: lays each input into a zero-filled block as the run reads a file, and
// compares the search's answer with a plain re-statement of the rule.
#include "archive_search.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The rule, spelled out: the first "-" at 2 or later whose size byte is not 0, whose range stays
// inside the block, and whose checksum equals the sum of its range (bytes past n as 0).
SearchResult reference_search(const std::vector<unsigned char>& file_start)
{
    std::vector<unsigned char> padded = file_start;
    padded.resize(BLOCK_SIZE, 0);
    for (std::size_t dash = 2; dash < file_start.size(); ++dash) {
        const unsigned size = padded[dash - 2];
        if (padded[dash] != '-' || size == 0 || dash + size > BLOCK_SIZE) {
            continue;
        }
        unsigned long sum = 0;
        for (std::size_t i = 0; i < size; ++i) {
            sum += padded[dash + i];
        }
        if (sum % 256 == padded[dash - 1]) {
            const std::size_t start = dash - 2;
            return {start == 0 ? SearchOutcome::ARCHIVE_AT_START : SearchOutcome::ARCHIVE_AT_OFFSET, start};
        }
    }
    return {SearchOutcome::NO_ARCHIVE, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t n = std::min(size, BLOCK_SIZE);
    if (n == 0) {
        return 0;  // an empty file never reaches the search
    }
    std::array<unsigned char, BLOCK_SIZE> block{};
    std::copy_n(data, n, block.begin());
    const SearchResult found = find_archive_start(block, n);
    const SearchResult expected = reference_search(std::vector<unsigned char>(data, data + n));
    if (found.outcome != expected.outcome || found.offset != expected.offset) {
        std::fprintf(stderr, "n %zu: found outcome %d at %zu, expected outcome %d at %zu\n", n,
                    static_cast<int>(found.outcome), found.offset, static_cast<int>(expected.outcome),
                    expected.offset);
        std::abort();
    }
    return 0;
}
