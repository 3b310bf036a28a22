#include "services/ota/poll_schedule.hpp"

#include <algorithm>
#include <cmath>

#include "clock/clock.hpp"

namespace brix::ota {

std::uint64_t poll_sleep_ms(std::uint64_t interval_secs, float r) {
    const float product = static_cast<float>(interval_secs) * 1000.0f * (1.0f + 0.4f * (r - 0.5f));
    // Converting a float beyond the integer's range is undefined, so it is bounded first.
    const float bounded = std::min(product, static_cast<float>(kMaxSleepMs));
    return std::max<std::uint64_t>(1000, static_cast<std::uint64_t>(bounded));
}

PollSchedule::PollSchedule(std::uint64_t interval_secs)
    : interval_secs_(interval_secs), random_(std::random_device{}()) {}

std::uint64_t PollSchedule::next_sleep() {
    // The distribution may round up to its upper end in single precision; r stays below 1.
    float r = jitter_(random_);
    if (r >= 1.0f) r = std::nextafter(1.0f, 0.0f);
    return poll_sleep_ms(interval_secs_, r);
}

bool wait_in_slices(const Clock& clock, std::uint64_t ms, std::stop_token stop) {
    while (ms > 0) {
        const auto slice = std::min(ms, kSleepSliceMs);
        if (!clock.wait_for(std::chrono::milliseconds(static_cast<std::int64_t>(slice)), stop)) return false;
        ms -= slice;
    }
    return true;
}

}  // namespace brix::ota
