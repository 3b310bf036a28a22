#include "clock/clock.hpp"

#include <thread>

namespace brix {

// std::this_thread::sleep_for resumes after signals until the duration has passed.
void SystemClock::sleep_for(std::chrono::nanoseconds duration) const { std::this_thread::sleep_for(duration); }

// Never destroyed: detached background threads keep sleeping on it while the process exits.
const Clock& system_clock() {
    static const SystemClock* const clock = new SystemClock();
    return *clock;
}

std::uint64_t unix_seconds(Clock::System time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace brix
