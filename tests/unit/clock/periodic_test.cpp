#include "clock/periodic.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/manual_clock.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

// Counts the passes of a loop on another thread and lets the test wait for the next one.
class Passes {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool await(int count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return count_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int count_ = 0;
};

// A loop on its own thread whose end the test can wait for with a deadline.
class Loop {
public:
    Loop(const Clock& clock, Cadence cadence, Passes& passes)
        : thread_([this, &clock, cadence, &passes](std::stop_token stop) {
              run_periodically(clock, stop, cadence, [&] { passes.add(); });
              ended_.set_value();
          }) {}
    ~Loop() {
        // A loop that never ends is already a failure; leaving it behind keeps the test from hanging.
        if (!ended()) thread_.detach();
    }
    void request_stop() { thread_.request_stop(); }
    bool ended() { return ended_future_.wait_for(10s) == std::future_status::ready; }

private:
    std::promise<void> ended_;
    std::future<void> ended_future_ = ended_.get_future();
    std::jthread thread_;
};

TEST(RunPeriodically, FirstPassAfterTheFirstWaitThenOnePerPeriod) {
    test::ManualClock clock;
    Passes passes;
    Loop loop(clock, {5s, 3s}, passes);
    const auto steps = {std::pair{5s, 1}, {3s, 2}, {3s, 3}};
    for (const auto& [wait, count] : steps) {
        ASSERT_TRUE(clock.await_waiters(1));
        clock.advance(wait - 1ns);
        EXPECT_EQ(passes.count(), count - 1);  // the wait is not over a nanosecond early
        clock.advance(1ns);
        ASSERT_TRUE(passes.await(count));
    }
    loop.request_stop();
    EXPECT_TRUE(loop.ended());
    EXPECT_EQ(passes.count(), 3);
}

TEST(RunPeriodically, StopEndsEitherWaitWithoutAnotherPass) {
    for (const int passes_before_stop : {0, 2}) {
        test::ManualClock clock;
        Passes passes;
        Loop loop(clock, {1s, 1s}, passes);
        for (int i = 1; i <= passes_before_stop; ++i) {
            ASSERT_TRUE(clock.await_waiters(1));
            clock.advance(1s);
            ASSERT_TRUE(passes.await(i));
        }
        ASSERT_TRUE(clock.await_waiters(1));
        loop.request_stop();
        EXPECT_TRUE(loop.ended()) << passes_before_stop;
        EXPECT_EQ(passes.count(), passes_before_stop);
    }
}

TEST(SystemClockWait, WholeDurationOrCutShortByAStop) {
    const SystemClock clock;
    EXPECT_TRUE(clock.wait_for(1ms, {}));
    EXPECT_TRUE(clock.wait_for(-1s, {}));

    std::stop_source already;
    already.request_stop();
    EXPECT_FALSE(clock.wait_for(24h, already.get_token()));

    // A wait far longer than the test is ended by a stop from another thread; one too long to
    // count from now does not overflow.
    for (const auto duration : {std::chrono::nanoseconds(24h), std::chrono::nanoseconds::max()}) {
        std::stop_source stop;
        auto waited = std::async(std::launch::async, [&] { return clock.wait_for(duration, stop.get_token()); });
        EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
        stop.request_stop();
        ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(waited.get());
    }
}

}  // namespace
}  // namespace brix
