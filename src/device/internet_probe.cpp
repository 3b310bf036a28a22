/*
 * Answers from the last result while it is younger than kReuse, and otherwise joins the caller to
 * a shared pass that runs probe() and renews that result.
 */
#include "device/internet_probe.hpp"

#include <algorithm>
#include <memory>

namespace brix::device {

InternetProbe::InternetProbe(std::vector<ProbeTarget> targets, const Clock& clock)
    : targets_(std::move(targets)), clock_(clock) {}

void InternetProbe::reachable(Waiter waiter) {
    std::unique_lock lock(mutex_);
    if (answered_at_ && clock_.steady_now() - *answered_at_ < kReuse) {
        const bool fresh = reachable_;
        // Released before the waiter runs, so a waiter that calls reachable() again does not lock
        // the same mutex twice.
        lock.unlock();
        waiter(std::make_shared<const platform::SharedPass<bool>::Outcome>(fresh, nullptr));
        return;
    }
    lock.unlock();
    pass_.join([this] { return probe(); }, std::move(waiter));
}

bool InternetProbe::probe() {
    std::optional<bool> reached;
    try {
        const auto results = tcp_reachable(targets_);
        reached = std::ranges::find(results, true) != results.end();
    } catch (...) {
        // A pass that could not run (out of memory) leaves the last answer; its waiters get it.
    }
    std::lock_guard lock(mutex_);
    if (reached) {
        reachable_ = *reached;
        // Stamped once probing has ended, so the reuse period counts from the answer. A pass that
        // threw leaves the old stamp, and the next request probes again.
        answered_at_ = clock_.steady_now();
    }
    return reachable_;
}

}  // namespace brix::device
