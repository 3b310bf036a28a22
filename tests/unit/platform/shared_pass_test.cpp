/*
 * Tests a SharedPass, which lets callers that arrive during a running task share its result
 * instead of starting another. join() leaves a callback and returns at once, while run() waits and
 * returns the value or throws the task's exception. A PassGate holds the task inside its run until
 * the test opens it, so the test decides who joins in time, and Results gathers what the callbacks
 * receive.
 */
#include "platform/shared_pass.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/pass_gate.hpp"

namespace brix::platform {
namespace {

using namespace std::chrono_literals;

// Collects what the waiters were given.
class Results {
public:
    // The callback keeps a pointer to this object, so Results must outlive the pass. get() returns
    // the value or rethrows the task's exception, which sorts the outcome into values_ or errors_.
    SharedPass<int>::Waiter waiter() {
        return [this](SharedPass<int>::Result result) {
            std::lock_guard lock(mutex_);
            try {
                values_.push_back(result->get());
            } catch (const std::exception& e) {
                errors_.emplace_back(e.what());
            }
            changed_.notify_all();
        };
    }
    // Counts values and errors together, and gives up after 10 s so that a lost callback fails the
    // test instead of hanging it.
    bool await(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return values_.size() + errors_.size() >= count; });
    }
    std::vector<int> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> values_;
    std::vector<std::string> errors_;
};

TEST(SharedPass, ManyWaitersShareOneRunAndHoldNoThread) {
    SharedPass<int> pass("test-pass");
    test::PassGate gate;
    Results results;
    // Every waiter joins from this one thread and returns at once: none of them holds a thread.
    constexpr std::size_t kWaiters = 200;
    for (std::size_t i = 0; i < kWaiters; ++i) pass.join([&] { return gate.task(); }, results.waiter());
    // The task is now held at the gate, so the pass cannot end before the waiters are counted.
    ASSERT_TRUE(gate.await_runs(1));
    EXPECT_EQ(pass.waiters(), kWaiters);
    gate.open();
    ASSERT_TRUE(results.await(kWaiters));
    EXPECT_EQ(gate.runs(), 1);
    EXPECT_EQ(results.values(), std::vector<int>(kWaiters, 1));
    // Checked as soon as the last value is in, so the count has to reach zero before the callbacks
    // run, not after them.
    EXPECT_EQ(pass.waiters(), 0u);
}

TEST(SharedPass, ACallAfterThePassEndedRunsAnew) {
    SharedPass<int> pass("test-pass");
    int runs = 0;
    EXPECT_EQ(pass.run([&] { return ++runs; }), 1);
    EXPECT_EQ(pass.run([&] { return ++runs; }), 2);
}

TEST(SharedPass, AFailedPassReachesEveryWaiterAndTheNextPassRuns) {
    SharedPass<int> pass("test-pass");
    test::PassGate gate;
    Results results;
    const auto failing = [&]() -> int {
        gate.task();
        throw std::runtime_error("probe broke");
    };
    for (int i = 0; i < 3; ++i) pass.join(failing, results.waiter());
    ASSERT_TRUE(gate.await_runs(1));
    gate.open();
    ASSERT_TRUE(results.await(3));
    EXPECT_EQ(results.errors(), std::vector<std::string>(3, "probe broke"));
    // Has to come before run(), which blocks this thread while its task goes through the gate
    // again; nobody else could open it then.
    gate.open();
    EXPECT_THROW(pass.run(failing), std::runtime_error);
    EXPECT_EQ(pass.run([] { return 3; }), 3);
}

TEST(SharedPass, AWaiterThatThrowsCostsTheOthersNothing) {
    SharedPass<int> pass("test-pass");
    test::PassGate gate;
    Results results;
    // This callback throws straight out into the pass, unlike those of Results, which catch what
    // they are given. The second waiter must still get its value.
    pass.join([&] { return gate.task(); }, [](SharedPass<int>::Result) { throw std::runtime_error("waiter broke"); });
    pass.join([&] { return gate.task(); }, results.waiter());
    ASSERT_TRUE(gate.await_runs(1));
    gate.open();
    // Waits for one result, since the throwing waiter records nothing.
    ASSERT_TRUE(results.await(1));
    EXPECT_EQ(results.values(), std::vector<int>{1});
}

}  // namespace
}  // namespace brix::platform
