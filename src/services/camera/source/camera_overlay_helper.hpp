// The privileged helper that installs a CSI sensor overlay into the boot configuration:
// `sudo -n /usr/local/sbin/zub-set-camera-overlay <sensor> [<port>]`, which reboots the device
// when it succeeds. Blocking (up to a minute); any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace brix {
class Paths;
}

namespace brix::camera {

// Nothing when the helper succeeded; else the failure as the operator reads it: no answer within
// the limit, a spawn failure, or the exit status with the helper's trimmed standard error.
std::expected<void, std::string> run_set_camera_overlay(const Paths& paths, const std::string& sensor,
                                                        const std::optional<std::string>& port);

}  // namespace brix::camera
