// When the update thread polls: the interval scaled by a fresh jitter between 0.8 and 1.2 for
// every sleep, never under a second. Intervals up to 2^64 - 1 s are taken as given: the product
// is bounded before it becomes an integer, and the wait runs in slices a clock can hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <stop_token>

namespace brix {
class Clock;
}

namespace brix::ota {

// The longest sleep: far beyond any device's life, and still exact in milliseconds.
inline constexpr std::uint64_t kMaxSleepMs = std::uint64_t{1} << 62;
// The longest single wait handed to the clock.
inline constexpr std::uint64_t kSleepSliceMs = std::uint64_t{1} << 31;

// interval × 1000 × (1 + 0.4 × (r − 0.5)) ms in single precision, at least 1000, truncated,
// for r in [0, 1).
std::uint64_t poll_sleep_ms(std::uint64_t interval_secs, float r);

// Draws r anew for every sleep. Used by one thread.
class PollSchedule {
public:
    explicit PollSchedule(std::uint64_t interval_secs);
    std::uint64_t next_sleep();

private:
    std::uint64_t interval_secs_;
    std::mt19937 random_;
    std::uniform_real_distribution<float> jitter_{0.0f, 1.0f};
};

// Waits that many milliseconds on the clock, at most kSleepSliceMs at a time; false when a stop
// cut it short.
bool wait_in_slices(const Clock& clock, std::uint64_t ms, std::stop_token stop);

}  // namespace brix::ota
