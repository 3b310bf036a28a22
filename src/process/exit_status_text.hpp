// How a helper's end is written in messages.
#pragma once

#include <string>

#include "process/run_with_timeout.hpp"

namespace brix::services {

// "exit status: 1" for a normal exit, "signal: 9 (SIGKILL)" for a child a signal ended.
std::string exit_status_text(const ExitStatus& status);

}  // namespace brix::services
