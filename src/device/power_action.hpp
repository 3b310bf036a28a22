// Rebooting or powering off the device through systemd.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace brix::device {

struct PowerUnsupported {};
struct PowerNotStarted {
    std::string description;
};
struct PowerFailed {
    std::string message;  // the helper's standard error, trimmed, at most 200 bytes
    int exit_code;        // -1 when a signal ended it
};
struct PowerDone {};

using PowerOutcome = std::variant<PowerUnsupported, PowerNotStarted, PowerFailed, PowerDone>;

// "reboot", "shutdown" or "poweroff" (exactly); runs `sudo -n /bin/systemctl <verb>` to its end.
PowerOutcome power_action(std::string_view action);

}  // namespace brix::device
