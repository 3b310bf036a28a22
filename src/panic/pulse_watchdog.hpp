// The `zub-pulse` watchdog: wakes every 2 s and says on standard error when the process was not
// scheduled for much longer than that, and about once a minute that it is alive. Its lines go
// straight to standard error, past the process-log filter. Under systemd's watchdog it also keeps
// that (watchdog_keepalive.hpp), waking more often when the watchdog asks for it. Used by its own
// thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "clock/clock.hpp"
#include "panic/watchdog_keepalive.hpp"

namespace brix::panic {

class PulseWatchdog {
public:
    static constexpr std::chrono::milliseconds kPeriod{2000};
    static constexpr std::chrono::milliseconds kStallAbove{3000};
    static constexpr std::uint64_t kAliveEveryTicks = 30;

    explicit PulseWatchdog(const Clock& clock, std::chrono::milliseconds period = kPeriod);

    // One wake-up, a period after the previous one: the lines it reports (possibly none).
    std::string tick();

private:
    const Clock& clock_;
    const std::chrono::milliseconds period_;
    const std::uint64_t alive_every_ticks_;
    std::uint64_t tick_ = 0;
    Clock::Steady previous_wake_;
};

// The thread body: wakes every period until the stop is requested, writing the lines to
// standard error and keeping systemd's watchdog.
void pulse_watchdog(const Clock& clock, WatchdogKeepalive& keepalive, std::stop_token stop);

}  // namespace brix::panic
