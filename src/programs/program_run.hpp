// What one run of a helper program gives its caller: the exit status and both outputs, or why
// it gave none (the system's error; "subprocess timeout", kind timed_out, past its limit).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "process/run_with_timeout.hpp"

namespace brix::programs {

using ProgramRun = std::expected<services::ProcessOutput, services::ProcessError>;

// The program (found on the search path when it has no slash) with exactly these arguments and
// an empty standard input, killed at the limit.
ProgramRun run_program(std::string program, std::vector<std::string> arguments, std::chrono::milliseconds limit);

}  // namespace brix::programs
