#include "platform/shared_pass.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brix::platform {
namespace {

using namespace std::chrono_literals;

// A task that blocks until the test opens it, counting its runs.
class Gate {
public:
    int task() {
        std::unique_lock lock(mutex_);
        const int run = ++runs_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return run;
    }
    bool await_runs(int runs) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return runs_ >= runs; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int runs_ = 0;
    bool open_ = false;
};

TEST(SharedPass, CallersDuringAPassWaitForItInsteadOfRunningTheirOwn) {
    SharedPass<int> pass;
    Gate gate;
    std::vector<int> results(8);
    {
        std::vector<std::jthread> callers;
        callers.emplace_back([&] { results[0] = pass.run([&] { return gate.task(); }); });
        ASSERT_TRUE(gate.await_runs(1));
        for (std::size_t i = 1; i < results.size(); ++i) {
            callers.emplace_back([&, i] { results[i] = pass.run([&] { return gate.task(); }); });
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pass.sharers() < 7 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_EQ(pass.sharers(), 7u);
        gate.open();
    }
    EXPECT_EQ(gate.runs(), 1);
    for (const int result : results) EXPECT_EQ(result, 1);
}

TEST(SharedPass, ACallAfterThePassEndedRunsAnew) {
    SharedPass<int> pass;
    int runs = 0;
    EXPECT_EQ(pass.run([&] { return ++runs; }), 1);
    EXPECT_EQ(pass.run([&] { return ++runs; }), 2);
}

TEST(SharedPass, AFailedPassThrowsToItsCallerAndTheNextPassRuns) {
    SharedPass<int> pass;
    EXPECT_THROW(pass.run([]() -> int { throw std::runtime_error("probe broke"); }), std::runtime_error);
    EXPECT_EQ(pass.run([] { return 3; }), 3);
}

}  // namespace
}  // namespace brix::platform
