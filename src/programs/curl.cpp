/*
 * Runs curl either with a configuration fed through a pipe, which takes spawn, write and wait as
 * separate steps, or as a speed measurement through run_program. The runner's wait is bounded by
 * limit_ in both.
 */
#include "programs/curl.hpp"

#include "process/child_input.hpp"
#include "process/exit_text.hpp"

namespace brix::programs {
namespace {

constexpr const char* kCurl = "curl";

}  // namespace

std::expected<services::ProcessOutput, std::string> Curl::with_config(const std::optional<std::string>& url,
                                                                      std::string_view config) const {
    services::Command command{.program = kCurl,
                              .args = {"-s", "--config", "-"},
                              .env = std::nullopt,
                              .stdin_mode = services::Command::Stdin::kPipe};
    if (url) command.args.push_back(*url);
    auto child = services::spawn(command);
    if (!child) return std::unexpected("Failed to execute curl: " + child.error().message);
    // On a failed write the child goes out of scope here, which kills and reaps it.
    if (auto written = services::write_stdin_and_close(*child, config); !written) {
        return std::unexpected("Failed to write curl config: " + written.error().message);
    }
    // The input has to be closed before this wait, because curl reads its configuration to the end
    // before it transfers anything.
    auto output = services::wait_with_timeout(std::move(*child), limit_);
    if (!output) return std::unexpected("Failed to wait for curl: " + output.error().message);
    return std::move(*output);
}

ProgramRun Curl::download_speed(const std::string& url) const {
    // A limit_ below curl's own 15 s would kill it before it prints the speed of a transfer cut
    // short.
    return run_program(kCurl, {"-s", "-o", "/dev/null", "-w", "%{speed_download}", "--max-time", "15", url}, limit_);
}

ProgramRun Curl::upload_speed(const std::string& url, std::size_t bytes) const {
    // For 1000 bytes the script begins with head -c 1000; the number is the only part spliced in.
    // The pipeline's exit status is curl's, its last command.
    const auto script = "head -c " + std::to_string(bytes) +
                        " /dev/zero | curl -s -o /dev/null -w '%{speed_upload}' --max-time 15 -X POST --data-binary "
                        "@- \"$1\"";
    // sh takes the argument after the script as $0, so the second "sh" fills that place and the
    // URL becomes $1.
    return run_program("sh", {"-c", script, "sh", url}, limit_);
}

std::string Curl::timed_out_text() const {
    // The cast drops fractions: a limit of 1500 ms reads as 1 s.
    return services::timed_out_text(kCurl, std::chrono::duration_cast<std::chrono::seconds>(limit_));
}

}  // namespace brix::programs
