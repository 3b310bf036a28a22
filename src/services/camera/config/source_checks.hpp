// Checks about where the camera reads and sends its video. The warnings follow a saved
// configuration: they never refuse it, they tell the operator why the pipeline or the ground
// station may still not work. Plain functions without state; only the resolution check leaves
// the process (through the resolver it is given).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"
#include "services/camera/camera_config.hpp"

namespace brix::camera {

// Whether host and port resolve to at least one socket address.
using HostResolver = std::function<bool(const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo); blocks as long as the resolver's own time limits.
bool system_resolves(const std::string& host, std::uint16_t port);

// For "usb" and "v4l2": the capture device (or /dev/video0 when none is given) is absent.
// Devices are looked up under paths.
std::optional<std::string> missing_capture_device_warning(const CameraConfig& config, const Paths& paths);

// For a camera that sends (not "rtp" or "rtsp"): a destination host name that resolves to nothing.
std::optional<std::string> unresolved_destination_warning(const CameraConfig& config, const HostResolver& resolves);

// For a sending camera on "udp": a destination that is the device itself.
std::optional<std::string> loopback_destination_warning(const CameraConfig& config);

// A device-tree overlay name (without ".dtbo") of a camera sensor.
bool is_camera_overlay_name(std::string_view name);

// A text that may be used as a V4L2 device path: under /dev/, no "..", no shell metacharacters.
bool is_safe_device_path(std::string_view path);

// The destination host rule: an IP address, a bracketed IPv6 address, or a name of ASCII
// letters, digits, '-', '.' and '_'. The empty text is not a host.
bool is_valid_destination_host(std::string_view host);

}  // namespace brix::camera
