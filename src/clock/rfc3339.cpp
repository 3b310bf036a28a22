#include "clock/rfc3339.hpp"

#include <chrono>

#include <fmt/format.h>

namespace brix {

std::string format_rfc3339_utc(Clock::System time) {
    using namespace std::chrono;
    const auto nanos_since_epoch = time_point_cast<nanoseconds>(time).time_since_epoch();
    // floor, not truncation, so times before 1970 still split into a date and a positive fraction
    const auto day_start = floor<days>(sys_time<nanoseconds>(nanos_since_epoch));
    const year_month_day date(day_start);
    const hh_mm_ss clock_time(sys_time<nanoseconds>(nanos_since_epoch) - day_start);
    const auto sub = static_cast<long long>(clock_time.subseconds().count());

    std::string fraction;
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

}  // namespace brix
