/*
 * Keeps a steady and a wall time under one mutex and moves them only on request. Waits sleep on
 * the same condition variable that advance signals and that the await methods watch for new
 * waiters.
 */
#include "support/manual_clock.hpp"

namespace brix::test {

ManualClock::ManualClock(System start) : steady_(std::chrono::steady_clock::now()), system_(start) {}

Clock::Steady ManualClock::steady_now() const {
    std::lock_guard lock(mutex_);
    ++steady_reads_;
    return steady_;
}

Clock::System ManualClock::system_now() const {
    std::lock_guard lock(mutex_);
    return system_;
}

bool ManualClock::wait_for(std::chrono::nanoseconds duration, std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    // The end counts from the clock as it stands now, so earlier advances do not shorten the wait.
    // A 5 s wait sleeps on after an advance of 3 s and returns true after 2 s more; a stop before
    // that gives false.
    const auto end = steady_ + duration;
    ++waiters_;
    ++waits_begun_;
    changed_.notify_all();
    const bool reached = changed_.wait(lock, stop, [&] { return steady_ >= end; });
    --waiters_;
    return reached;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    steady_ += duration;
    system_ += std::chrono::duration_cast<System::duration>(duration);
    changed_.notify_all();
}

void ManualClock::set_system(System time) {
    std::lock_guard lock(mutex_);
    // No wake-up is needed, since waits compare only the steady time.
    system_ = time;
}

bool ManualClock::await_waiters(int count, std::chrono::seconds deadline) const {
    std::unique_lock lock(mutex_);
    // A wait whose end has come still counts until its thread wakes. After an advance,
    // await_waits_begun is the surer sign of a new wait, as its count never falls.
    return changed_.wait_for(lock, deadline, [&] { return waiters_ >= count; });
}

int ManualClock::waits_begun() const {
    std::lock_guard lock(mutex_);
    return waits_begun_;
}

bool ManualClock::await_waits_begun(int count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return waits_begun_ >= count; });
}

int ManualClock::steady_reads() const {
    std::lock_guard lock(mutex_);
    return steady_reads_;
}

}  // namespace brix::test
