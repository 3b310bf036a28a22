#include "device/cpu_count.hpp"

#include <sched.h>

#include <thread>

namespace brix::device {

std::size_t usable_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0) return static_cast<std::size_t>(count);
    }
    // A mask wider than cpu_set_t (over 1024 CPUs) fails the call above.
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace brix::device
