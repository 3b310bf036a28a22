/*
 * Maps the requested action to a fixed systemctl verb, runs it and turns each way it can end into
 * one alternative of PowerOutcome.
 */
#include "device/power_action.hpp"

#include <optional>
#include <system_error>

#include "programs/systemctl.hpp"
#include "text/helper_output.hpp"

namespace brix::device {
namespace {

// Returns its own literals, so the caller's text never becomes a command argument. The match is
// case-sensitive: "Reboot" gives nothing.
std::optional<std::string_view> systemctl_verb(std::string_view action) {
    if (action == "reboot") return "reboot";
    if (action == "shutdown" || action == "poweroff") return "poweroff";
    return std::nullopt;
}

}  // namespace

PowerOutcome power_action(const Paths& paths, std::string_view action, std::chrono::seconds limit) {
    const auto verb = systemctl_verb(action);
    if (!verb) return PowerUnsupported{};
    auto result = programs::Systemctl(limit).change(paths, {std::string(*verb)});
    // Tested before the general error below, which would otherwise report a timeout as a command
    // that did not start.
    if (!result && result.error().code == std::errc::timed_out) return PowerTimedOut{limit};
    if (!result) return PowerNotStarted{result.error().message};
    if (result->status.success()) return PowerDone{};
    return PowerFailed{text::helper_error_text(result->stderr_bytes), result->status.code_or_minus_one()};
}

}  // namespace brix::device
