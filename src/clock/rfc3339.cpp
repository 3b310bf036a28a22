/*
 * Writes wall-clock times as RFC 3339 text, reads such text back into seconds and nanoseconds
 * since the Unix epoch, and measures the distance between two moments read. The parser takes the
 * date and time from fixed positions, then moves a cursor over the fraction and the zone, which
 * must finish exactly at the end of the text. Its two helpers check the bounds themselves, so it
 * can ask for a position without first knowing that the text is that long.
 */
#include "clock/rfc3339.hpp"

#include <chrono>

#include <fmt/format.h>

namespace brix {

std::string format_rfc3339_utc(Clock::System time) {
    using namespace std::chrono;
    // Converted to nanoseconds first, so the fraction below has the same unit whatever the tick of
    // the system clock.
    const auto nanos_since_epoch = time_point_cast<nanoseconds>(time).time_since_epoch();
    // floor, not truncation, so times before 1970 still split into a date and a positive fraction
    const auto day_start = floor<days>(sys_time<nanoseconds>(nanos_since_epoch));
    const year_month_day date(day_start);
    const hh_mm_ss clock_time(sys_time<nanoseconds>(nanos_since_epoch) - day_start);
    const auto sub = static_cast<long long>(clock_time.subseconds().count());

    std::string fraction;
    // The coarsest unit that divides the fraction exactly wins: 500000000 ns gives ".500", 250000
    // ns ".000250" and 1500 ns ".000001500".
    if (sub % 1'000'000 == 0) {
        if (sub != 0) fraction = fmt::format(".{:03}", sub / 1'000'000);
    } else if (sub % 1'000 == 0) {
        fraction = fmt::format(".{:06}", sub / 1'000);
    } else {
        fraction = fmt::format(".{:09}", sub);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock_time.hours().count(), clock_time.minutes().count(), clock_time.seconds().count(),
                       fraction);
}

namespace {

// Exactly `width` decimal digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool is_char(std::string_view text, std::size_t at, char c) {
    return at < text.size() && text[at] == c;
}

}  // namespace

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    if (!year || !month || !day || !is_char(text, 4, '-') || !is_char(text, 7, '-')) return std::nullopt;
    if (!(is_char(text, 10, 'T') || is_char(text, 10, 't') || is_char(text, 10, ' '))) return std::nullopt;
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!hour || !minute || !second || !is_char(text, 13, ':') || !is_char(text, 16, ':')) return std::nullopt;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // ok() refuses days such as 30 February. A second of 60 passes in any minute and comes out as
    // the first second of the next one.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    std::size_t at = 19;
    std::int32_t nanos = 0;
    if (is_char(text, at, '.')) {
        const std::size_t first = ++at;
        // The value of the next digit in nanoseconds: ".25" adds 200000000 and 50000000. After the
        // ninth digit it is 0, so further digits are read but add nothing, and the sum stays below
        // one second.
        std::int32_t scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        // A point must be followed by at least one digit.
        if (at == first) return std::nullopt;
    }
    std::int64_t offset_s = 0;
    if (is_char(text, at, 'Z') || is_char(text, at, 'z')) {
        ++at;
    } else if (is_char(text, at, '+') || is_char(text, at, '-')) {
        const auto offset_h = digits(text, at + 1, 2), offset_m = digits(text, at + 4, 2);
        if (!offset_h || !offset_m || !is_char(text, at + 3, ':') || *offset_h > 23 || *offset_m > 59)
            return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted at the end:
        // 12:00:00+01:30 is 5400 s ahead and means 10:30 UTC.
        offset_s = (*offset_h * 3600 + *offset_m * 60) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // Held in 64 bits so that the multiplication by 86400 cannot overflow.
    // 1970-01-02T00:00:00+01:00 gives 1 * 86400 - 3600 = 82800.
    const std::int64_t day_number = sys_days(date).time_since_epoch().count();
    return UtcInstant{.seconds = day_number * 86400 + *hour * 3600 + *minute * 60 + *second - offset_s, .nanos = nanos};
}

std::int64_t milliseconds_between(UtcInstant a, UtcInstant b) {
    std::int64_t seconds = b.seconds - a.seconds;
    std::int64_t nanos = b.nanos - a.nanos;
    // One sign for both parts, so that the division truncates the whole toward zero.
    if (seconds > 0 && nanos < 0) {
        // For 1 s and -500000 ns, dividing the parts separately would give 1000 ms; as 0 s and
        // 999500000 ns they give 999, which is 999.5 truncated.
        --seconds;
        nanos += 1'000'000'000;
    } else if (seconds < 0 && nanos > 0) {
        ++seconds;
        nanos -= 1'000'000'000;
    }
    return seconds * 1000 + nanos / 1'000'000;
}

}  // namespace brix
