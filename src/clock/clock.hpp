// Time as the program sees it. Background loops take a Clock so tests can drive them: a loop is
// a one-pass function plus a thin loop that waits on the clock.
// Safe to use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace brix {

class Clock {
public:
    using Steady = std::chrono::steady_clock::time_point;
    using System = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual Steady steady_now() const = 0;
    virtual System system_now() const = 0;
    // Waits for the duration, or less when a stop is requested: true when the whole duration
    // passed, false when the stop cut it short (or had been requested before the call).
    virtual bool wait_for(std::chrono::nanoseconds duration, std::stop_token stop) const = 0;
};

// The real clocks.
class SystemClock final : public Clock {
public:
    Steady steady_now() const override { return std::chrono::steady_clock::now(); }
    System system_now() const override { return std::chrono::system_clock::now(); }
    bool wait_for(std::chrono::nanoseconds duration, std::stop_token stop) const override;
};

// The process-wide real clock.
const Clock& system_clock();

// Whole seconds since the Unix epoch (fractions dropped); 0 for a time before 1970.
std::uint64_t unix_seconds(Clock::System time);

}  // namespace brix
