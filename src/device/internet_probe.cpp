#include "device/internet_probe.hpp"

#include <algorithm>

namespace brix::device {

InternetProbe::InternetProbe(std::vector<ProbeTarget> targets, const Clock& clock)
    : targets_(std::move(targets)), clock_(clock) {}

bool InternetProbe::reachable() {
    std::unique_lock lock(mutex_);
    if (answered_at_ && clock_.steady_now() - *answered_at_ < kReuse) return reachable_;
    if (probing_) {
        const auto pass = passes_;
        passed_.wait(lock, [&] { return passes_ != pass; });
        return reachable_;
    }
    probing_ = true;
    lock.unlock();
    std::optional<bool> reached;
    try {
        const auto results = tcp_reachable(targets_);
        reached = std::ranges::find(results, true) != results.end();
    } catch (...) {
        // A pass that could not run (out of memory) leaves the last answer; waiters get it too.
    }
    lock.lock();
    probing_ = false;
    ++passes_;
    if (reached) {
        reachable_ = *reached;
        answered_at_ = clock_.steady_now();
    }
    passed_.notify_all();
    return reachable_;
}

}  // namespace brix::device
