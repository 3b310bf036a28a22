/*
 * Holds each task() until an open() releases it. The mutex guards the count and both flags, and
 * one condition variable serves the waiting tasks as well as await_runs().
 */
#include "support/pass_gate.hpp"

#include <chrono>

#include "error/app_error.hpp"

namespace brix::test {

int PassGate::task() {
    std::unique_lock lock(mutex_);
    const int run = ++runs_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    // Cleared under the lock, so one open() releases one run; two calls before a run wakes count
    // as one.
    open_ = false;
    if (failing_) throw AppError::service_unavailable("helper failed");
    return run;
}

void PassGate::open(bool failing) {
    std::lock_guard lock(mutex_);
    open_ = true;
    failing_ = failing;
    // Waiters for runs share this variable, so waking just one thread could miss the task.
    changed_.notify_all();
}

bool PassGate::await_runs(int runs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return runs_ >= runs; });
}

int PassGate::runs() {
    std::lock_guard lock(mutex_);
    return runs_;
}

}  // namespace brix::test
