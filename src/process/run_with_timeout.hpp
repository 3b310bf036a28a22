// Running helper programs to their end: output captured, a time limit (the start is
// spawn_child.hpp's). Blocking; called from the blocking pool or a background thread, never from
// an I/O thread. Calls share nothing, so any number may run at once.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "process/spawn_child.hpp"

namespace brix::services {

struct ProcessOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Waits for a running child, reading its output meanwhile so a chatty helper never blocks on a
// full pipe. Past the limit its process group gets SIGTERM and, 2 s later, SIGKILL (and its
// cgroup is killed); the child is
// reaped, its output dropped, and the result is "subprocess timeout" (kind timed_out). Reading
// left-over output after the child ended is bounded by the same limit, past which the group is
// killed.
std::expected<ProcessOutput, ProcessError> wait_with_timeout(Child child, std::chrono::milliseconds limit);

// spawn then wait_with_timeout.
std::expected<ProcessOutput, ProcessError> run_with_timeout(const Command& command, std::chrono::milliseconds limit);

// As run_with_timeout, with the input written to the child's standard input (a pipe, whatever
// the command's stdin_mode) while both outputs are read, then closed so the child reads end of
// file. A child that stops reading (closes its input or exits) only ends the writing: the rest of
// the input is dropped and the result is its exit status, never a write error.
std::expected<ProcessOutput, ProcessError> run_with_input(Command command, std::string_view input,
                                                          std::chrono::milliseconds limit);

}  // namespace brix::services
