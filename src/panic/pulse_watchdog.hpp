// The `zub-pulse` watchdog: wakes every 2 s and says on standard error when the process was not
// scheduled for much longer than that, and about once a minute that it is alive. Its lines go
// straight to standard error, past the process-log filter. Used by its own thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "clock/clock.hpp"

namespace brix::panic {

class PulseWatchdog {
public:
    static constexpr std::chrono::milliseconds kPeriod{2000};
    static constexpr std::chrono::milliseconds kStallAbove{3000};
    static constexpr std::uint64_t kAliveEveryTicks = 30;

    explicit PulseWatchdog(const Clock& clock);

    // Sleeps one period and returns the lines this wake-up reports (possibly none).
    std::string wake_once();

private:
    const Clock& clock_;
    std::uint64_t tick_ = 0;
    Clock::Steady previous_wake_;
};

// The thread body: wakes forever on the real clock, writing the lines to standard error.
[[noreturn]] void pulse_watchdog();

}  // namespace brix::panic
