#include "panic/pulse_watchdog.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "clock/periodic.hpp"

namespace brix::panic {

PulseWatchdog::PulseWatchdog(const Clock& clock) : clock_(clock), previous_wake_(clock.steady_now()) {}

std::string PulseWatchdog::tick() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto now = clock_.steady_now();
    const auto slept = now > previous_wake_ ? now - previous_wake_ : Clock::Steady::duration::zero();

    std::string lines;
    if (slept > kStallAbove) {
        lines += fmt::format(
            "[zub-pulse] STALL DETECTED tick={} slept_for={}ms (expected ~{}ms) \u2014 process was not "
            "scheduled\n",
            tick_, duration_cast<milliseconds>(slept).count(), kPeriod.count());
    }
    if (tick_ % kAliveEveryTicks == 0) {
        const auto since_epoch = clock_.system_now().time_since_epoch();
        const auto unix_ms = since_epoch.count() < 0 ? 0 : duration_cast<milliseconds>(since_epoch).count();
        lines += fmt::format("[zub-pulse] alive tick={} unix_ms={}\n", tick_, unix_ms);
    }
    ++tick_;
    previous_wake_ = now;
    return lines;
}

void pulse_watchdog(const Clock& clock, std::stop_token stop) {
    PulseWatchdog watchdog(clock);
    run_periodically(clock, std::move(stop), {PulseWatchdog::kPeriod, PulseWatchdog::kPeriod}, [&] {
        const auto lines = watchdog.tick();
        // A line that cannot be written is simply lost: there is nowhere else to say so.
        if (!lines.empty()) std::fputs(lines.c_str(), stderr);
    });
}

}  // namespace brix::panic
