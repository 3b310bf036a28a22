// A clock the test moves by hand. A wait returns once the test has advanced the clock past its
// end, or at once on a stop request, so a test drives a background loop pass by pass.
// Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "clock/clock.hpp"

namespace brix::test {

class ManualClock final : public Clock {
public:
    explicit ManualClock(System start = System{std::chrono::hours(24 * 365 * 56)});

    Steady steady_now() const override;
    System system_now() const override;
    bool wait_for(std::chrono::nanoseconds duration, std::stop_token stop) const override;

    // Moves both clocks and wakes the waits that have come to their end.
    void advance(std::chrono::nanoseconds duration);
    // Sets the wall clock alone, as time from the network or GPS does; waits are untouched.
    void set_system(System time);
    // Whether this many threads were waiting on the clock at once before the deadline.
    bool await_waiters(int count, std::chrono::seconds deadline = std::chrono::seconds(10)) const;
    // How many waits have begun: a loop that came round to its next wait has begun one more.
    int waits_begun() const;
    // Whether that many waits had begun before the deadline.
    bool await_waits_begun(int count, std::chrono::milliseconds deadline) const;
    // How often steady_now has been read, so a test knows the code under test took its reading.
    int steady_reads() const;

private:
    mutable std::mutex mutex_;  // guards the fields below
    mutable std::condition_variable_any changed_;
    Steady steady_;
    System system_;
    mutable int waiters_ = 0;
    mutable int waits_begun_ = 0;
    mutable int steady_reads_ = 0;
};

}  // namespace brix::test
