// SPDX-License-Identifier: MIT
#include "archive_step.hpp"

#include <algorithm>

WalkStep walk_step(std::span<const unsigned char> bytes, std::uint64_t left, std::size_t most, bool after_member)
{
    WalkStep step;
    if (left == 0 && after_member) {
        step.kind = StepKind::END;
        return step;
    }
    step.reading = read_member_header(bytes);
    const HeaderVerdict verdict = step.reading.verdict;
    if (verdict == HeaderVerdict::END_OF_ARCHIVE) {
        step.kind = StepKind::END;
        return step;
    }
    const auto available = static_cast<std::size_t>(std::min<std::uint64_t>(left, most));
    if (verdict != HeaderVerdict::READ && bytes.size() < available) {
        step.kind = StepKind::NEEDS_MORE;
        step.needed = available;
        return step;
    }
    if (verdict != HeaderVerdict::READ) {
        step.kind = StepKind::STOP;
        return step;
    }
    const MemberHeader& header = step.reading.header;
    if (header.length > left || header.packed_size > left - header.length) {
        step.kind = StepKind::STOP;
        step.data_past_end = true;
        return step;
    }
    step.kind = header.extractor ? StepKind::PASSED_OVER : StepKind::MEMBER;
    step.next = header.length + header.packed_size;
    return step;
}
