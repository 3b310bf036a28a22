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

void ManualClock::sleep_for(std::chrono::nanoseconds duration) const {
    std::lock_guard lock(mutex_);
    advance_locked(duration + overrun_);
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    advance_locked(duration);
}

int ManualClock::steady_reads() const {
    std::lock_guard lock(mutex_);
    return steady_reads_;
}

void ManualClock::set_sleep_overrun(std::chrono::nanoseconds overrun) {
    std::lock_guard lock(mutex_);
    overrun_ = overrun;
}

void ManualClock::advance_locked(std::chrono::nanoseconds duration) const {
    steady_ += duration;
    system_ += std::chrono::duration_cast<System::duration>(duration);
}

}  // namespace brix::test
