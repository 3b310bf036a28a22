// Whether the internet is reachable, as the onboarding status reports it: at least one probe
// target takes a TCP connection. Status requests are public, so one pass of probes serves
// everyone asking at the same time and its answer is reused for a few seconds; a caller still
// waits no longer than one probe limit. Any thread; the lock guards the last answer and
// whether a pass is under way, and is never held while probing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "clock/clock.hpp"
#include "device/tcp_probe.hpp"

namespace brix::device {

class InternetProbe {
public:
    static constexpr std::chrono::seconds kReuse{5};

    explicit InternetProbe(std::vector<ProbeTarget> targets, const Clock& clock = system_clock());

    bool reachable();

private:
    const std::vector<ProbeTarget> targets_;
    const Clock& clock_;

    std::mutex mutex_;
    std::condition_variable passed_;
    bool probing_ = false;
    std::uint64_t passes_ = 0;  // counts finished passes, so a waiter knows when its pass ended
    bool reachable_ = false;
    std::optional<Clock::Steady> answered_at_;
};

}  // namespace brix::device
