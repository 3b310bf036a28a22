// A process as seen at one moment, by pid and start time, so that a later look tells it apart
// from another process that has taken its pid since.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace brix::test {

struct ProcessStamp {
    pid_t pid = -1;
    std::uint64_t start_ticks = 0;  // field 22 of /proc/<pid>/stat: clock ticks after boot
};

// The process running under this pid now; nothing when there is none or it has ended (a zombie).
std::optional<ProcessStamp> running_process(pid_t pid);

// Whether that very process still runs.
bool still_running(const ProcessStamp& stamp);

}  // namespace brix::test
