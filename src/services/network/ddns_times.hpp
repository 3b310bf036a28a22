// When a dynamic DNS update was last tried and last succeeded, in Unix seconds, 0 until one has
// been since the process started. Written by every update, read by the configuration view; any
// thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace brix::ddns {

struct UpdateTimes {
    std::atomic<std::uint64_t> last_attempt_unix{0};
    std::atomic<std::uint64_t> last_success_unix{0};
};

}  // namespace brix::ddns
