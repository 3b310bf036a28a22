#include "clock/clock.hpp"

#include <thread>

namespace brix {

// std::this_thread::sleep_for resumes after signals until the duration has passed.
void SystemClock::sleep_for(std::chrono::nanoseconds duration) const { std::this_thread::sleep_for(duration); }

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace brix
