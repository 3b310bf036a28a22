#include "clock/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace brix {

// Nothing notifies the condition but the stop request; the wait ends at the deadline otherwise.
// The deadline saturates, so a wait of years cannot overflow the steady clock.
bool SystemClock::wait_for(std::chrono::nanoseconds duration, std::stop_token stop) const {
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = duration >= Steady::max() - now ? Steady::max() : now + duration;
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

// Never destroyed: threads may still wait on it while static objects are destroyed at exit.
const Clock& system_clock() {
    static const SystemClock* const clock = new SystemClock();
    return *clock;
}

std::uint64_t unix_seconds(Clock::System time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace brix
