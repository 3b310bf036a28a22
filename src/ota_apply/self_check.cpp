/*
 * Runs a release's binary with --self-check in a child process and sorts the result: a timeout is
 * reported as kTimeout, a failure to run or a bad exit as kRelease, and a success yields the
 * schema number found in its output.
 */
#include "ota_apply/self_check.hpp"

#include <chrono>
#include <vector>

#include "process/exit_text.hpp"
#include "process/run_with_timeout.hpp"
#include "text/helper_output.hpp"
#include "text/strings.hpp"

namespace brix::ota_apply {
namespace {

std::optional<int> named_schema(std::string_view output) {
    const auto line = text::trim(output);
    // "schema 42" with a newline is trimmed, cut after 7 characters and gives 42; other output
    // gives nothing, which is not an error.
    if (!line.starts_with("schema ")) return std::nullopt;
    const auto number = text::parse_unsigned(line.substr(7));
    // The bound keeps the cast to int in range.
    if (!number || *number > 1'000'000) return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace

std::expected<SelfCheckPassed, ota::UpdateFailure> run_self_check(const std::filesystem::path& binary,
                                                                  const std::string& user, std::chrono::seconds limit) {
    std::vector<std::string> command{binary.string(), "--self-check"};
    // The closing "--" ends setpriv's own options, so the binary and its flag are taken as the
    // command to run.
    if (!user.empty())
        command.insert(command.begin(), {"setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups", "--"});
    const auto ran = services::run_with_timeout(
        services::Command{.program = command.front(),
                          .args = {command.begin() + 1, command.end()},
                          .env = std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"},
                          .stdin_mode = services::Command::Stdin::kNull},
        limit);
    // Must come before the general test below, which would blame the release for a timeout.
    if (!ran && ran.error().code == std::errc::timed_out)
        return std::unexpected(
            ota::UpdateFailure{ota::FaultKind::kTimeout, services::timed_out_text("self-check", limit)});
    if (!ran)
        return std::unexpected(ota::UpdateFailure{
            ota::FaultKind::kRelease, "self-check could not run: " + services::process_error_text(ran.error())});
    if (!ran->status.success()) {
        // A binary that fails without a word on standard error is described by its exit status
        // instead.
        const auto said = text::helper_error_text(ran->stderr_bytes);
        return std::unexpected(ota::UpdateFailure{
            ota::FaultKind::kRelease,
            "self-check failed: " + (said.empty() ? services::exit_status_text(ran->status) : said)});
    }
    return SelfCheckPassed{.schema = named_schema(ran->stdout_bytes)};
}

}  // namespace brix::ota_apply
