#include "support/manual_clock.hpp"

namespace brix::test {

Clock::Steady ManualClock::steady_now() const {
    std::lock_guard lock(mutex_);
    ++steady_reads_;
    return Steady(std::chrono::duration_cast<Steady::duration>(elapsed_));
}

Clock::System ManualClock::system_now() const {
    std::lock_guard lock(mutex_);
    return System(std::chrono::duration_cast<System::duration>(elapsed_));
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) const {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
}

int ManualClock::steady_reads() const {
    std::lock_guard lock(mutex_);
    return steady_reads_;
}

}  // namespace brix::test
