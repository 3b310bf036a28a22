#include "device/power_action.hpp"

#include <optional>

#include "process/run_with_timeout.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::device {
namespace {

constexpr std::size_t kMaxMessageBytes = 200;

std::optional<std::string_view> systemctl_verb(std::string_view action) {
    if (action == "reboot") return "reboot";
    if (action == "shutdown" || action == "poweroff") return "poweroff";
    return std::nullopt;
}

}  // namespace

PowerOutcome power_action(std::string_view action) {
    const auto verb = systemctl_verb(action);
    if (!verb) return PowerUnsupported{};
    const services::Command sudo{"sudo", {"-n", "/bin/systemctl", std::string(*verb)}, std::nullopt,
                                 services::Command::Stdin::kNull};
    auto result = services::run_to_completion(sudo);
    if (!result) return PowerNotStarted{result.error().message};
    if (result->status.success()) return PowerDone{};
    const std::string decoded = text::to_valid_utf8(result->stderr_bytes);
    const auto message = text::truncate_on_char_boundary(text::trim(decoded), kMaxMessageBytes);
    return PowerFailed{std::string(message), result->status.code_or_minus_one()};
}

}  // namespace brix::device
