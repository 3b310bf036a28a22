// Running the read-only query programs of the support bundle and keeping what they printed, as
// one bounded text whatever the program did: its output, or why there is none. Stateless;
// blocking; any thread.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "programs/program_run.hpp"

namespace brix::system {

// How long each program of the host block may run.
inline constexpr std::chrono::seconds kReportProgramLimit{10};
// The most a captured output keeps.
inline constexpr std::size_t kMaxCaptureBytes = 8192;

// Standard output then standard error, each made valid UTF-8, joined without a separator, cut
// to kMaxCaptureBytes on a character boundary, then trimmed.
std::string captured_text(std::string_view out, std::string_view err);

// The text that stands for a program that gave no output: "<spawn failed: {os error}>", or
// "<timed out after {N} s>" when it ran past its limit.
std::string run_failure_text(const services::ProcessError& error, std::chrono::milliseconds limit);

// captured_text of the run's output, or run_failure_text when it gave none.
std::string captured_run_text(const programs::ProgramRun& run, std::chrono::milliseconds limit);

// Runs the program (found on PATH, standard input empty) with exactly these arguments, whatever
// its exit status: captured_text of its output, or run_failure_text.
std::string capture_output(std::string_view program, std::vector<std::string> args,
                           std::chrono::milliseconds limit = kReportProgramLimit);

}  // namespace brix::system
