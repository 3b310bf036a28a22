// Whether the internet is reachable, as the onboarding status reports it: at least one probe
// target takes a TCP connection. Status requests are public, so one pass of probes (on a shared
// pass's thread, see platform::SharedPass) serves everyone asking at the same time, each a waiter
// that holds no thread, and its answer is reused for a few seconds. Any thread; the lock guards
// the last answer only and is never held while probing.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "clock/clock.hpp"
#include "device/tcp_probe.hpp"
#include "platform/shared_pass.hpp"

namespace brix::device {

class InternetProbe {
public:
    static constexpr std::chrono::seconds kReuse{5};
    using Waiter = platform::SharedPass<bool>::Waiter;

    explicit InternetProbe(std::vector<ProbeTarget> targets, const Clock& clock = system_clock());

    // The waiter gets the answer: at once while the last one is fresh, else on the pass's thread
    // once a pass ends (one that could not run keeps the last answer).
    void reachable(Waiter waiter);

private:
    bool probe();

    const std::vector<ProbeTarget> targets_;
    const Clock& clock_;

    std::mutex mutex_;  // guards reachable_ and answered_at_
    bool reachable_ = false;
    std::optional<Clock::Steady> answered_at_;

    // Last, so that its thread stops before what its task uses goes.
    platform::SharedPass<bool> pass_{"probe-internet"};
};

}  // namespace brix::device
