/*
 * Polls a condition against a steady-clock deadline.
 */
#include "support/eventually.hpp"

#include <thread>

namespace brix::test {

bool eventually(const std::function<bool()>& condition, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the time, so it gets one look even with a zero deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace brix::test
