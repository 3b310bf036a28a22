// Bytes read from the flight controller: the running total, and the rate over the last whole
// one-second window. The link thread adds every chunk and calls tick on every loop turn; the
// window belongs to it, so every reader sees the same rate however often it asks. Readers may
// be any thread; the mutex guards only the last closed window's result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "clock/clock.hpp"

namespace brix::telemetry {

class RxBytes {
public:
    static constexpr std::chrono::seconds kWindow{1};

    // Link thread.
    void add(std::uint64_t bytes) { total_.fetch_add(bytes, std::memory_order_relaxed); }
    // Link thread: closes the window once it is a second old and opens the next.
    void tick(Clock::Steady now);

    std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
    // Bytes per second over the last closed window. 0 before the first window closes, and when
    // none has closed for two windows: the link thread is gone, so nothing is arriving.
    std::uint64_t per_second(Clock::Steady now) const;

private:
    std::atomic<std::uint64_t> total_{0};

    // The open window; the link thread's alone (one link thread at a time, joined before the next).
    std::optional<Clock::Steady> window_start_;
    std::uint64_t window_start_total_ = 0;

    mutable std::mutex mutex_;  // guards rate_ and rate_at_
    std::uint64_t rate_ = 0;
    std::optional<Clock::Steady> rate_at_;  // when the window that gave rate_ closed
};

}  // namespace brix::telemetry
