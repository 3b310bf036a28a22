/*
 * Exercises a pool that runs posted tasks on threads supplied by the tests. Each worker sits in
 * run(), and one more thread may sit in supervise() to bring in further workers when tasks wait
 * behind blocked ones. The threads can be joined only after stop(), which makes both calls return.
 * Waits on futures have time limits, so a stalled pool shows up as a failed check.
 */
#include "http/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace brix::http {
namespace {

using namespace std::chrono_literals;

// A pool with its threads and supervisor running; stops and joins them when it goes.
class RunningPool {
public:
    // All workers enter run() at once, but those beyond eager_limit hold back until the supervisor
    // or a post brings them in.
    RunningPool(std::size_t threads, std::size_t eager_limit, bool supervised = true) : pool_(eager_limit) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { pool_.run(); });
        if (supervised) threads_.emplace_back([this] { pool_.supervise(); });
    }
    // Stopping comes first, as joining a worker still in run() would block for ever.
    ~RunningPool() {
        pool_.stop();
        for (auto& thread : threads_) thread.join();
    }
    BlockingPool& operator*() { return pool_; }
    BlockingPool* operator->() { return &pool_; }

private:
    BlockingPool pool_;
    std::vector<std::thread> threads_;
};

TEST(BlockingPool, RunsEveryTaskOnceFromManyPosters) {
    RunningPool pool(8, 2);
    constexpr int kPosters = 6;
    constexpr int kTasksEach = 20000;
    std::atomic<int> ran{0};
    std::promise<void> all_ran;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&] {
            for (int i = 0; i < kTasksEach; ++i)
                pool->post([&] {
                    // fetch_add returns the count before the addition, so only the task that
                    // brings it to 120,000 sets the promise; setting it twice would throw.
                    if (ran.fetch_add(1) + 1 == kPosters * kTasksEach) all_ran.set_value();
                });
        });
    for (auto& poster : posters) poster.join();
    ASSERT_EQ(all_ran.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(ran.load(), kPosters * kTasksEach);
}

TEST(BlockingPool, TasksBehindBlockedThreadsStillRun) {
    // One eager thread, and it blocks: the supervisor must bring in the others one by one.
    RunningPool pool(4, 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Three blocked tasks on four threads leave one thread for the last task, so it runs only if
    // every worker has been brought in.
    for (int i = 0; i < 3; ++i) pool->post([released] { released.wait(); });
    std::promise<void> ran;
    pool->post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    // Lets the blocked tasks return, so that the pool's destructor can join their threads.
    release.set_value();
}

TEST(BlockingPool, ATaskLongUnderWayLeavesItsPlaceToANewThread) {
    // No supervisor: only the post itself can bring in a second thread past the eager limit.
    RunningPool pool(2, 1, false);
    std::promise<BlockingPool::Clock::time_point> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pool->post([&started, released] {
        started.set_value(BlockingPool::Clock::now());
        released.wait();
    });
    // Counted from the moment the task began, not from the post, so it has surely been running for
    // twice kPatience when the next task arrives.
    std::this_thread::sleep_until(started.get_future().get() + 2 * BlockingPool::kPatience);
    std::promise<void> ran;
    pool->post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    release.set_value();
}

TEST(BlockingPool, AFailingTaskLeavesTheThreadServing) {
    RunningPool pool(1, 1);
    // An exception that left the thread's function would end the process. With a single worker,
    // the second task can run only if that worker survived the first.
    pool->post([] { throw std::runtime_error("handler bug"); });
    std::promise<void> ran;
    pool->post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
}

TEST(BlockingPool, StopEndsIdleAndWatchingThreads) {
    BlockingPool pool(2);
    std::vector<std::thread> threads;
    std::vector<std::future<void>> ended;
    // Each thread fulfils its promise once its body returns, so its end can be awaited with a time
    // limit, which join does not offer.
    const auto start = [&](auto body) {
        std::promise<void> end;
        ended.push_back(end.get_future());
        threads.emplace_back([body, end = std::move(end)]() mutable {
            body();
            end.set_value();
        });
    };
    // Four workers against an eager limit of 2 mean that stop() must also end those held back.
    for (int i = 0; i < 4; ++i) start([&] { pool.run(); });
    start([&] { pool.supervise(); });
    // Proves the pool is serving before it is stopped.
    std::promise<void> ran;
    pool.post([&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    pool.stop();
    for (std::size_t i = 0; i < ended.size(); ++i) {
        // A thread still running leaves its std::thread joinable: the test ends in terminate.
        ASSERT_EQ(ended[i].wait_for(30s), std::future_status::ready) << "thread " << i << " did not end";
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace brix::http
