// A Clock that a test moves by hand: sleeps return at once and move it forward, and reads of the
// steady clock are counted, so a test knows when the code under test has taken its reading.
// Safe from any thread.
#pragma once

#include <chrono>
#include <mutex>

#include "clock/clock.hpp"

namespace brix::test {

class ManualClock final : public Clock {
  public:
    Steady steady_now() const override;
    System system_now() const override;
    void sleep_for(std::chrono::nanoseconds duration) const override;

    void advance(std::chrono::nanoseconds duration);
    // How often steady_now has been read.
    int steady_reads() const;

  private:
    mutable std::mutex mutex_;  // guards elapsed_ and steady_reads_
    mutable std::chrono::nanoseconds elapsed_{0};
    mutable int steady_reads_ = 0;
};

}  // namespace brix::test
