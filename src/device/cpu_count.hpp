// How many CPUs this process may run on: the affinity mask the system (a container, taskset,
// a service manager's CPUAffinity) gives it, not the machine's total.
#pragma once

#include <cstddef>

namespace brix::device {

// At least 1.
std::size_t usable_cpu_count();

}  // namespace brix::device
