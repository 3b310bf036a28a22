/*
 * Passes tasks through one locked queue to pool threads that run them with the lock released. A
 * posted task goes to a thread already watching, to a sleeper woken for it, or waits for a busy
 * thread or the supervisor. The queue and the counters change under the mutex, while queued_
 * mirrors the queue's length for watchers that spin without it.
 */
#include "http/blocking_pool.hpp"

#include <algorithm>
#include <exception>

#include "logger/process_log.hpp"

namespace brix::http {

namespace {

constexpr std::size_t kMaxWatching = 2;
constexpr auto kWatchTime = std::chrono::microseconds(50);

// Tells the processor this is a wait loop, so it spends less power and yields to a sibling.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

// An exception that left a pool thread's body would end the process, so it stops here and is
// logged.
void run_task(BlockingPool::Task& task) {
    static const auto log = log::target("brix_server::http");
    try {
        task();
    } catch (const std::exception& e) {
        log->error("blocking pool task failed: {}", e.what());
    } catch (...) {
        log->error("blocking pool task failed");
    }
}

}  // namespace

void BlockingPool::post(Task task) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    queue_.push_back({now, std::move(task)});
    queued_.store(queue_.size(), std::memory_order_release);
    // With one watcher and no promise, a first task is promised to it and a second goes on to the
    // tests below.
    if (promised_ < watching_) {
        ++promised_;
    } else if (sleeping_ > wakes_ && moving(now) + watching_ + wakes_ < eager_limit_) {
        // The sleeper must not be spoken for by an earlier wake; watchers and pending wakes count
        // as busy, since they are about to take work.
        wake_one();
    } else if (supervisor_idle_) {
        supervisor_idle_ = false;
        supervisor_wake_.notify_one();
    }
}

void BlockingPool::run() {
    std::unique_lock lock(mutex_);
    // The slot is kept as an index because later threads grow the vector, which may move its
    // elements.
    const std::size_t slot = started_.size();
    started_.emplace_back();
    while (!stopped_) {
        if (!queue_.empty()) {
            run_front(lock, slot, false);
            continue;
        }
        if (watch(lock, slot)) continue;
        // The lock has been held since the queue was last seen empty, so no post can slip in
        // before the wait.
        sleep(lock);
    }
}

std::size_t BlockingPool::moving(Clock::time_point now) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(started_, [now](Clock::time_point since) { return now - since < kPatience; }));
}

void BlockingPool::run_front(std::unique_lock<std::mutex>& lock, std::size_t slot, bool as_watcher) {
    Task task = std::move(queue_.front().task);
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    if (as_watcher && promised_ > 0) --promised_;
    // A thread that is not a watcher may take a promised task: with two promises and two tasks,
    // one task is left and the promises drop to one.
    promised_ = std::min(promised_, queue_.size());
    started_[slot] = Clock::now();
    lock.unlock();
    run_task(task);
    task = nullptr;  // whatever the task holds goes before the lock is taken again
    lock.lock();
    started_[slot] = {};
}

// Watches the queue when fewer than kMaxWatching threads do; true when a task came and ran.
bool BlockingPool::watch(std::unique_lock<std::mutex>& lock, std::size_t slot) {
    if (watching_ >= kMaxWatching) return false;
    ++watching_;
    lock.unlock();
    const auto until = Clock::now() + kWatchTime;
    for (unsigned spins = 1; queued_.load(std::memory_order_acquire) == 0 && !stopped_; ++spins) {
        cpu_relax();
        if (spins % 64 == 0 && Clock::now() >= until) break;
    }
    lock.lock();
    --watching_;
    // Another thread may have emptied the queue before the lock was taken again.
    if (queue_.empty() || stopped_) return false;
    run_front(lock, slot, true);
    return true;
}

void BlockingPool::sleep(std::unique_lock<std::mutex>& lock) {
    ++sleeping_;
    // The wake is a count, so one made before this wait begins is not lost and a spurious wake-up
    // goes back to waiting.
    wake_.wait(lock, [this] { return stopped_ || wakes_ > 0; });
    --sleeping_;
    if (wakes_ > 0) --wakes_;
}

void BlockingPool::wake_one() {
    ++wakes_;
    wake_.notify_one();
}

void BlockingPool::supervise() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (queue_.empty()) {
            supervisor_idle_ = true;
            supervisor_wake_.wait(lock, [this] { return stopped_ || !supervisor_idle_; });
            continue;
        }
        const auto now = Clock::now();
        // The wait below spaces these wakes: a task that stays at the front is given one more
        // thread about every kPatience.
        if (!queue_.empty() && now - queue_.front().since >= kPatience && sleeping_ > wakes_) wake_one();
        supervisor_wake_.wait_until(lock, now + kPatience);
    }
}

void BlockingPool::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
    supervisor_wake_.notify_all();
}

}  // namespace brix::http
