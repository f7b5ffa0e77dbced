// SPDX-License-Identifier: MIT
#include "archive_step.hpp"

#include <algorithm>

namespace {

// At an archive's zero byte (bytes[0]): where a following archive begins, 0 for none, or
// `needed` set where a header there runs past the bytes given but not past the `available`.
std::uint64_t following_archive(std::span<const unsigned char> bytes, std::size_t available, std::size_t& needed)
{
    // The first nonzero byte decides, and no place past it is tried: for 0, 0, then a header, 1 is
    // skipped and 2 returned.
    for (std::size_t at = 1; at <= 1 + MOST_BETWEEN && at < available; ++at) {
        if (at < bytes.size() && bytes[at] == 0) {
            continue;  // another zero byte between
        }
        // `at` may lie past the bytes given, where subspan must not start; clamped, it gives an
        // empty span, which reads as TRUNCATED.
        const HeaderReading reading = read_member_header(bytes.subspan(std::min(at, bytes.size())));
        if (reading.verdict == HeaderVerdict::TRUNCATED && bytes.size() < available) {
            needed = available;
            return 0;
        }
        return reading.verdict == HeaderVerdict::READ && !reading.header.extractor ? at : 0;
    }
    return 0;
}

}  // namespace

WalkStep walk_step(std::span<const unsigned char> bytes, std::uint64_t left, std::size_t most, bool after_member)
{
    WalkStep step;
    if (left == 0 && after_member) {
        step.kind = StepKind::END;
        return step;
    }
    step.reading = read_member_header(bytes);
    const HeaderVerdict verdict = step.reading.verdict;
    // The smaller is taken in 64 bits, so that the cast can't cut off a large `left`.
    const auto available = static_cast<std::size_t>(std::min<std::uint64_t>(left, most));
    if (verdict == HeaderVerdict::END_OF_ARCHIVE) {
        step.following = following_archive(bytes, available, step.needed);
        step.kind = step.needed > 0 ? StepKind::NEEDS_MORE : StepKind::END;
        return step;
    }
    // Any failure asks for more, not just TRUNCATED: a level-1 chain cut off by the end of `bytes`
    // reads as BROKEN_CHAIN.
    if (verdict != HeaderVerdict::READ && bytes.size() < available) {
        step.kind = StepKind::NEEDS_MORE;
        step.needed = available;
        return step;
    }
    if (verdict != HeaderVerdict::READ && after_member) {
        // Where `left` exceeds the bytes laid in, even a run of pure padding counts as trailing.
        step.kind = StepKind::END;
        (bytes.size() == left && is_padding(bytes) ? step.padding : step.trailing) = left;
        return step;
    }
    if (verdict != HeaderVerdict::READ) {
        step.kind = StepKind::STOP;
        return step;
    }
    const MemberHeader& header = step.reading.header;
    // The first test keeps the subtraction from wrapping. With 100 left, a 30-byte header and 80
    // packed bytes, 80 > 70 is past the end.
    step.data_past_end = header.length > left || header.packed_size > left - header.length;
    if (step.data_past_end && !after_member) {
        step.kind = StepKind::STOP;
        return step;
    }
    step.kind = header.extractor ? StepKind::PASSED_OVER : StepKind::MEMBER;
    step.next = step.data_past_end ? left : header.length + header.packed_size;
    return step;
}
