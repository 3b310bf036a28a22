// The blocking pool: the threads that run the layers and handlers, which may block on the
// database or a helper program for a long while.
//
// Waking a sleeping thread costs more than most requests take to handle, above all on small and
// virtual machines, and a crowd of awake threads fights over the queue. So the pool keeps few
// threads busy and wakes more only when tasks stop moving:
// - a thread that runs out of work first watches the queue for a few tens of microseconds (at
//   most two at a time), and a new task is promised to such a watcher without any wake-up;
// - otherwise a sleeping thread is woken only while fewer than `eager_limit` threads are busy
//   with a task that started less than `kPatience` ago: one that has run longer is taken to be
//   blocked (a login's password check, a helper program) and leaves its place to a new thread;
// - beyond that, tasks wait for a busy thread to finish, and the supervisor wakes one more thread
//   each time the oldest task has waited `kPatience`, so a crowd of tasks that all turn out to
//   block cannot hold up the rest for longer than that.
// An idle pool sleeps entirely.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace brix::http {

class BlockingPool {
public:
    using Task = std::move_only_function<void()>;
    using Clock = std::chrono::steady_clock;
    static constexpr auto kPatience = std::chrono::milliseconds(2);

    explicit BlockingPool(std::size_t eager_limit) : eager_limit_(eager_limit) {}

    // From any thread.
    void post(Task task);
    // The body of each pool thread: runs tasks until stopped.
    void run();
    // The body of the one supervising thread.
    void supervise();
    // Every thread returns once its current task is done; tasks still queued are dropped with
    // the pool.
    void stop();

private:
    struct Queued {
        Clock::time_point since;
        Task task;
    };

    void run_front(std::unique_lock<std::mutex>& lock, std::size_t slot, bool as_watcher);
    bool watch(std::unique_lock<std::mutex>& lock, std::size_t slot);
    // Threads whose task started less than kPatience ago.
    std::size_t moving(Clock::time_point now) const;
    void sleep(std::unique_lock<std::mutex>& lock);
    void wake_one();

    const std::size_t eager_limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable supervisor_wake_;
    std::deque<Queued> queue_;
    std::atomic<std::size_t> queued_{0};  // the queue's length, for watchers that hold no lock
    std::atomic<bool> stopped_{false};
    // Guarded by mutex_. A promise is a queued task that a watcher will take; there are never
    // more promises than watchers or queued tasks. A wake is a sleeping thread told to take work.
    std::size_t watching_ = 0;
    std::size_t promised_ = 0;
    std::size_t sleeping_ = 0;
    std::size_t wakes_ = 0;
    bool supervisor_idle_ = false;
    // When each thread's current task started; the clock's epoch while it has none.
    std::vector<Clock::time_point> started_;
};

}  // namespace brix::http
