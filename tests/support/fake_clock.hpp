// A clock that only moves when the test moves it; sleep_for advances it instead of waiting.
// For one test thread at a time.
#pragma once

#include <chrono>

#include "clock/clock.hpp"

namespace brix::test {

class FakeClock final : public Clock {
  public:
    // Starts at the given Unix time; the steady reading starts at an arbitrary fixed point.
    explicit FakeClock(std::chrono::seconds unix_time = std::chrono::seconds(1'700'000'000))
        : system_(unix_time) {}

    Steady steady_now() const override { return steady_; }
    System system_now() const override { return system_; }
    void sleep_for(std::chrono::nanoseconds duration) const override { advance(duration); }

    // Moves both readings forward (or back, for a negative duration).
    void advance(std::chrono::nanoseconds duration) const {
        steady_ += duration;
        system_ += std::chrono::duration_cast<System::duration>(duration);
    }

  private:
    mutable Steady steady_{std::chrono::hours(1000)};
    mutable System system_;
};

}  // namespace brix::test
