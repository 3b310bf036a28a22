// How a helper program's end and a failure to start it read in answers and log lines.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "process/run_with_timeout.hpp"

namespace brix::services {

// "exit status: 3", or "signal: 9 (SIGKILL)", each followed by " (core dumped)" when a core was
// written.
std::string exit_status_text(const ExitStatus& status);

// The operating system's message and its number: "No such file or directory (os error 2)".
std::string process_error_text(const ProcessError& error);

// "{program}: timed out after {N} s", for a helper cut at its limit.
std::string timed_out_text(std::string_view program, std::chrono::seconds limit);

}  // namespace brix::services
