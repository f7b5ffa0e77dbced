// SPDX-License-Identifier: MIT
#include "step_record.hpp"

#include "json_record.hpp"
#include "member_name.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

// Turns one step of the walk into the JSON record the script reads. step_record picks the fields
// by the step's kind, taking the words for a stop from stop_words and a member's time from
// shown_time, which goes through civil_date for Unix times. No state is kept between calls: the
// caller tells through after_member whether a member came before, and an end without one is
// reported as a stop.
const char* kind_name(StepKind kind)
{
    switch (kind) {
    case StepKind::MEMBER:
        return "member";
    case StepKind::PASSED_OVER:
        return "passed_over";
    case StepKind::END:
        return "end";
    case StepKind::STOP:
        return "stop";
    case StepKind::NEEDS_MORE:
        return "needs_more";
    }
    return "stop";
}

// A number with its thousands set apart by commas, as the page writes numbers.
std::string grouped(std::size_t number)
{
    std::string digits = std::to_string(number);
    // Works from the back, so a comma put in never shifts the places still to come: 1234567
    // becomes 1234,567, then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// What is wrong with a header that stops the walk, as the page says it after "the header at N".
std::string stop_words(const WalkStep& step, std::size_t laid_in, std::size_t most)
{
    // Tested before the verdict, since a header that reads well would otherwise fall through to
    // the last words below.
    if (step.data_past_end) {
        return "is followed by less data than its packed size";
    }
    switch (step.reading.verdict) {
    case HeaderVerdict::TRUNCATED:
        // A full buffer puts the cut down to the reading limit; with fewer bytes laid in, to the
        // file's end.
        if (laid_in == most) {
            return "is longer than the " + grouped(most) + " bytes the page reads of a header";
        }
        return "runs past the end of the file";
    case HeaderVerdict::NO_METHOD:
        return "holds no method identifier (\"-\", three characters, \"-\")";
    case HeaderVerdict::UNKNOWN_LEVEL:
        return "is of a level other than 0 to 3";
    case HeaderVerdict::BAD_CHECKSUM:
        return "fails its checksum";
    case HeaderVerdict::BAD_CRC:
        return "fails its CRC-16";
    case HeaderVerdict::BROKEN_CHAIN:
        return "has extended headers that do not end where the header does";
    case HeaderVerdict::READ:
    case HeaderVerdict::END_OF_ARCHIVE:
        break;
    }
    return "ends the archive before any member";
}

// Days since 1970-01-01 to the civil date (the proleptic Gregorian calendar).
void civil_date(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
    // Counts from 0000-03-01 instead, so that a leap day comes last in its year.
    days += 719468;
    // Rounds down for negative days too, which keeps of_era within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const unsigned of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March as 0. Day 0 gives of_year 306, so shifted is 10, the day 1 and the
    // month 1; year_of_era 369 in era 4, plus 1 for January, makes 1970.
    const unsigned shifted = (5 * of_year + 2) / 153;
    day = of_year - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string shown_time(const MemberHeader& header)
{
    std::array<char, 40> text{};
    if (header.unix_time) {
        const std::int64_t seconds = header.time;
        std::int64_t year = 0;
        unsigned month = 0;
        unsigned day = 0;
        civil_date(seconds / 86400, year, month, day);
        const auto of_day = static_cast<unsigned>(seconds % 86400);
        std::snprintf(text.data(), text.size(), "%04lld-%02u-%02u %02u:%02u:%02u UTC", static_cast<long long>(year), month,
                      day, of_day / 3600, of_day / 60 % 60, of_day % 60);
        return text.data();
    }
    const std::uint32_t date = header.time >> 16;
    // A month or day of 0 is no date, so the time is left empty.
    if (((date >> 5) & 15) == 0 || (date & 31) == 0) {
        return "";
    }
    const std::uint32_t time = header.time & 0xFFFF;
    // MS-DOS packing: years from 1980 and seconds in twos, so a date half of 0x5A21 is 2025-01-01
    // and a seconds field of 29 shows as 58. No zone is written.
    std::snprintf(text.data(), text.size(), "%04u-%02u-%02u %02u:%02u:%02u", (date >> 9) + 1980, (date >> 5) & 15, date & 31,
                  (time >> 11) & 31, (time >> 5) & 63, (time & 31) * 2);
    return text.data();
}

std::string step_record(const WalkStep& step, std::size_t laid_in, std::size_t most, bool after_member)
{
    JsonRecord record;
    // The end before any member (PMarc's extractor alone, or a zero byte first) is no archive.
    const bool no_member = step.kind == StepKind::END && !after_member;
    record.field("kind", no_member ? "stop" : kind_name(step.kind));
    // Switches on the same override as the kind above, so that a record called "stop" carries its
    // problem.
    switch (no_member ? StepKind::STOP : step.kind) {
    case StepKind::NEEDS_MORE:
        // Another integer type would suit the number and bool overloads equally and not compile,
        // hence the cast.
        record.field("needed", static_cast<std::uint64_t>(step.needed));
        break;
    case StepKind::END:
        record.field("padding", step.padding).field("trailing", step.trailing).field("following", step.following);
        break;
    case StepKind::STOP:
        record.field("problem", stop_words(step, laid_in, most));
        break;
    case StepKind::PASSED_OVER:
        record.field("next", step.next);
        break;
    case StepKind::MEMBER: {
        const MemberHeader& header = step.reading.header;
        const std::string name = shown_member_name(header);
        // LHA for Unix stores a symbolic link as a directory entry named "link|target".
        const bool symlink = header.method == "-lhd-" && name.find('|') != std::string::npos;
        std::string shown = name.empty() ? "(no name)" : name;
        if (symlink) {
            // Splits at the first bar only: "a|b|c" shows as "a -> b|c".
            shown = name.substr(0, name.find('|')) + " -> " + name.substr(name.find('|') + 1);
        }
        record.field("next", step.next)
            .field("length", static_cast<std::uint64_t>(header.length))
            .field("name", shown)
            .field("symlink", symlink)
            .field("folder", names_folder(header))
            .field("size", header.original_size)
            .field("packed", header.packed_size)
            // Of its packed bytes, those the file holds: fewer where the file's end cuts them short.
            .field("packed_there", step.data_past_end ? step.next - header.length : header.packed_size)
            .field("method", header.method)
            .field("time", shown_time(header));
        break;
    }
    }
    return record.text();
}
