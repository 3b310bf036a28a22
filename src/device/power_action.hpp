// Rebooting or powering off the device through systemd.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "platform/paths.hpp"

namespace brix::device {

// systemd answers at once when it takes the job; a command still running after this never will,
// and it holds a blocking-pool thread meanwhile.
inline constexpr std::chrono::seconds kPowerActionLimit{30};

struct PowerUnsupported {};
struct PowerNotStarted {
    std::string description;
};
struct PowerFailed {
    std::string message;  // the helper's standard error, trimmed, at most 200 bytes
    int exit_code;        // -1 when a signal ended it
};
struct PowerTimedOut {
    std::chrono::seconds limit;
};
struct PowerDone {};

using PowerOutcome = std::variant<PowerUnsupported, PowerNotStarted, PowerFailed, PowerTimedOut, PowerDone>;

// "reboot", "shutdown" or "poweroff" (exactly); runs `sudo -n /bin/systemctl <verb>`, killed at
// the limit.
PowerOutcome power_action(const Paths& paths, std::string_view action, std::chrono::seconds limit = kPowerActionLimit);

}  // namespace brix::device
