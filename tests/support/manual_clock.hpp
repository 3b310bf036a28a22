// A clock the test moves by hand. A sleep returns at once and moves both clocks by the time
// asked for plus an optional overrun, so a test can play a process that was not scheduled.
// Safe to use from any thread.
#pragma once

#include <chrono>
#include <mutex>

#include "clock/clock.hpp"

namespace brix::test {

class ManualClock final : public Clock {
public:
    explicit ManualClock(System start = System{std::chrono::hours(24 * 365 * 56)});

    Steady steady_now() const override;
    System system_now() const override;
    void sleep_for(std::chrono::nanoseconds duration) const override;

    void advance(std::chrono::nanoseconds duration);
    // Every later sleep lasts this much longer than asked.
    void set_sleep_overrun(std::chrono::nanoseconds overrun);
    // How often steady_now has been read, so a test knows the code under test took its reading.
    int steady_reads() const;

private:
    void advance_locked(std::chrono::nanoseconds duration) const;

    mutable std::mutex mutex_;  // guards the fields below
    mutable Steady steady_;
    mutable System system_;
    std::chrono::nanoseconds overrun_{0};
    mutable int steady_reads_ = 0;
};

}  // namespace brix::test
