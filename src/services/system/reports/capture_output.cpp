/*
 * Turns the outcome of a program run into one text. capture_output starts the program and passes
 * the result to captured_run_text, which picks the bracketed failure text or the captured output.
 */
#include "services/system/reports/capture_output.hpp"

#include <fmt/format.h>

#include "process/exit_text.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {

std::string captured_text(std::string_view out, std::string_view err) {
    // Each stream is repaired before the join, so a character cut off at the end of one cannot
    // merge with the first bytes of the other.
    const auto joined = text::to_valid_utf8(out) + text::to_valid_utf8(err);
    return std::string(text::trim(text::truncate_on_char_boundary(joined, kMaxCaptureBytes)));
}

std::string run_failure_text(const services::ProcessError& error, std::chrono::milliseconds limit) {
    if (error.code == std::errc::timed_out) {
        // The cast drops the fraction: a limit of 1500 ms is reported as 1 s.
        return fmt::format("<timed out after {} s>", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
    return fmt::format("<spawn failed: {}>", services::process_error_text(error));
}

std::string captured_run_text(const programs::ProgramRun& run, std::chrono::milliseconds limit) {
    if (!run) return run_failure_text(run.error(), limit);
    return captured_text(run->stdout_bytes, run->stderr_bytes);
}

std::string capture_output(std::string_view program, std::vector<std::string> args, std::chrono::milliseconds limit) {
    const services::Command command{.program = std::string(program),
                                    .args = std::move(args),
                                    .env = std::nullopt,
                                    .stdin_mode = services::Command::Stdin::kNull};
    return captured_run_text(services::run_with_timeout(command, limit), limit);
}

}  // namespace brix::system
