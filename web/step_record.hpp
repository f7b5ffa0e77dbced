// SPDX-License-Identifier: MIT
#pragma once

// A step of the walk as the page shows it, as one record (json_record.hpp): what stands at the
// place ("member", "passed_over", "end", "stop" or "needs_more"), where to go on, and for a
// member the fields of its row and how much of its packed data the file holds; for a stop, the
// words for what is wrong with the header there.

#include "archive_step.hpp"

#include <cstddef>
#include <string>

// `laid_in` is how many bytes the step was given, `most` the most the page lays in at once;
// after_member as for walk_step. The archive's end before any member is a stop: no archive.
std::string step_record(const WalkStep& step, std::size_t laid_in, std::size_t most, bool after_member);

// A member's time as the page shows it: an MS-DOS one as it stands (the writer's local time),
// "" where PMarc and others leave its date 0; a Unix one in UTC.
std::string shown_time(const MemberHeader& header);
