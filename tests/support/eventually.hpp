// Waiting in a test for a condition another thread or process brings about, with a deadline.
#pragma once

#include <chrono>
#include <functional>

namespace brix::test {

// Whether the condition held before the deadline; looked at every millisecond.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(10));

}  // namespace brix::test
