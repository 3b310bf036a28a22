/*
 * Runs curl as a child in three steps, spawn, feed and wait, and a failing step ends the run with
 * a text naming it. Curl's exit status is not examined here, so a caller has to look at it in the
 * returned output.
 */
#include "services/network/ddns_curl.hpp"

#include "process/child_input.hpp"

namespace brix::ddns {

std::expected<services::ProcessOutput, std::string> run_curl(const std::optional<std::string>& url,
                                                             std::string_view config, std::chrono::milliseconds limit) {
    services::Command command{.program = "curl",
                              .args = {"-s", "--config", "-"},
                              .env = std::nullopt,
                              .stdin_mode = services::Command::Stdin::kPipe};
    // Without a URL here, the configuration text has to name one.
    if (url) command.args.push_back(*url);
    auto child = services::spawn(command);
    if (!child) return std::unexpected("Failed to execute curl: " + child.error().message);
    // On a failed write the child goes out of scope here, which kills and reaps it.
    if (auto written = services::write_stdin_and_close(*child, config); !written) {
        return std::unexpected("Failed to write curl config: " + written.error().message);
    }
    // The limit covers this wait only, not the write before it.
    auto output = services::wait_with_timeout(std::move(*child), limit);
    if (!output) return std::unexpected("Failed to wait for curl: " + output.error().message);
    return std::move(*output);
}

}  // namespace brix::ddns
