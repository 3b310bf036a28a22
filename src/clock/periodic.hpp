// The loop of every background thread: a one-pass function run on a fixed cadence until the
// thread is asked to stop. Runs on the calling thread.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "clock/clock.hpp"

namespace brix {

struct Cadence {
    std::chrono::nanoseconds first_wait;  // from the start of the loop to the first pass
    std::chrono::nanoseconds period;      // from the end of one pass to the next
};

// Waits the first wait, runs the pass, then waits one period before each further pass; returns
// as soon as a stop is requested (a pass under way finishes first).
void run_periodically(const Clock& clock, std::stop_token stop, Cadence cadence, const std::function<void()>& pass);

}  // namespace brix
