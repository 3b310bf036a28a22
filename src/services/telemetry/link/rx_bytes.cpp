/*
 * Derives the byte rate from the growth of the running total between ticks at least one window
 * apart, and publishes only the finished result to readers under the mutex.
 */
#include "services/telemetry/link/rx_bytes.hpp"

#include <limits>

namespace brix::telemetry {

void RxBytes::tick(Clock::Steady now) {
    const auto total = this->total();
    if (!window_start_) {
        window_start_ = now;
        window_start_total_ = total;
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *window_start_);
    if (elapsed < kWindow) return;
    const auto bytes = total - window_start_total_;
    const auto ms = static_cast<std::uint64_t>(elapsed.count());
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Divides by the real window length, so a late tick does not inflate the rate: 1500 bytes in
    // 1200 ms give 1250 per second. The first branch avoids overflow in the multiplication, and ms
    // is at least 1000 here.
    const auto rate = bytes > kMax / 1000 ? kMax / ms : bytes * 1000 / ms;
    {
        std::lock_guard lock(mutex_);
        rate_ = rate;
        rate_at_ = now;
    }
    window_start_ = now;
    window_start_total_ = total;
}

std::uint64_t RxBytes::per_second(Clock::Steady now) const {
    std::lock_guard lock(mutex_);
    if (!rate_at_ || now - *rate_at_ > 2 * kWindow) return 0;
    return rate_;
}

}  // namespace brix::telemetry
