// The threads of this process as the kernel lists them (/proc/self/task). It is the running
// process looking at itself, not the device, so the path is not placed under the sysroot.
#pragma once

#include <string>
#include <vector>

namespace brix::platform {

// The names of this process's threads other than the calling one, in no particular order.
std::vector<std::string> other_thread_names();

}  // namespace brix::platform
