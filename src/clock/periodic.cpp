/*
 * Paces a background loop through the clock's wait_for alone, whose false result ends it.
 */
#include "clock/periodic.hpp"

namespace brix {

void run_periodically(const Clock& clock, std::stop_token stop, Cadence cadence, const std::function<void()>& pass) {
    if (!clock.wait_for(cadence.first_wait, stop)) return;
    do {
        pass();
    } while (clock.wait_for(cadence.period, stop));
}

}  // namespace brix
