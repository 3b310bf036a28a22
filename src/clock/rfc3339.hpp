// RFC 3339 texts: written in UTC as the audit log and the fatal-error records write them (the
// offset is always "+00:00", the fraction has only as many digits as the time needs), and read
// back from stored texts such as the track log's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock.hpp"

namespace brix {

// YYYY-MM-DDTHH:MM:SS, then ".mmm", ".uuuuuu" or ".nnnnnnnnn" when the sub-second part is not
// zero (the shortest of the three that holds it exactly), then "+00:00".
std::string format_rfc3339_utc(Clock::System time);

// A moment in UTC, whole seconds since the Unix epoch and the nanoseconds past them; wide enough
// for any year a text can name.
struct UtcInstant {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;  // 0 to 999999999
};

// A date, 'T' (either case) or a blank, a time with an optional fraction (digits past the ninth
// are dropped), then 'Z' (either case) or an offset "+HH:MM" / "-HH:MM"; a second of 60 counts
// as a leap second. Nothing for any other text or an impossible date or time.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

// b minus a in whole milliseconds, truncated toward zero.
std::int64_t milliseconds_between(UtcInstant a, UtcInstant b);

}  // namespace brix
