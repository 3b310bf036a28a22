#include "panic/pulse_watchdog.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "clock/periodic.hpp"

namespace brix::panic {

// A shorter period keeps the same margin for a stall and the same minute between alive lines.
PulseWatchdog::PulseWatchdog(const Clock& clock, std::chrono::milliseconds period)
    : clock_(clock),
      period_(period),
      alive_every_ticks_(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(kAliveEveryTicks * kPeriod / period))),
      previous_wake_(clock.steady_now()) {}

std::string PulseWatchdog::tick() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto now = clock_.steady_now();
    const auto slept = now > previous_wake_ ? now - previous_wake_ : Clock::Steady::duration::zero();

    std::string lines;
    if (slept > period_ + (kStallAbove - kPeriod)) {
        lines += fmt::format(
            "[zub-pulse] STALL DETECTED tick={} slept_for={}ms (expected ~{}ms) \u2014 process was not "
            "scheduled\n",
            tick_, duration_cast<milliseconds>(slept).count(), period_.count());
    }
    if (tick_ % alive_every_ticks_ == 0) {
        const auto since_epoch = clock_.system_now().time_since_epoch();
        const auto unix_ms = since_epoch.count() < 0 ? 0 : duration_cast<milliseconds>(since_epoch).count();
        lines += fmt::format("[zub-pulse] alive tick={} unix_ms={}\n", tick_, unix_ms);
    }
    ++tick_;
    previous_wake_ = now;
    return lines;
}

void pulse_watchdog(const Clock& clock, WatchdogKeepalive& keepalive, std::stop_token stop) {
    // The keep-alive goes out at a pulse at least an interval after the last one, so a pulse
    // comes at least twice an interval: the gap between two stays within the watchdog's timeout.
    auto period = PulseWatchdog::kPeriod;
    if (const auto interval = keepalive.interval())
        period = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 2),
                            std::chrono::milliseconds(1), PulseWatchdog::kPeriod);
    PulseWatchdog watchdog(clock, period);
    run_periodically(clock, std::move(stop), {period, period}, [&] {
        const auto lines = watchdog.tick();
        // A line that cannot be written is simply lost: there is nowhere else to say so.
        if (!lines.empty()) std::fputs(lines.c_str(), stderr);
        keepalive.pulse(clock.steady_now());
    });
}

}  // namespace brix::panic
