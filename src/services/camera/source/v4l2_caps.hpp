// The V4L2 capture device a pipeline reads and the capture mode it asks of it. Blocking: the
// mode choice runs v4l2-ctl (bounded by its probe limit) at every call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace brix::camera {

inline constexpr std::string_view kDefaultVideoDevice = "/dev/video0";

// The path itself when it is a device path whose links stay under /dev/ (an absent device
// included), else kDefaultVideoDevice with a warning. Links are followed under paths.
std::string resolve_v4l2_device(const Paths& paths, std::string_view path);

// " ! " and the caps of the device's own mode at the configured size, preferring the
// configured frame rate and then compressed over raw formats; empty when the device lists no
// such mode or cannot be asked.
std::string v4l2_caps_suffix(std::string_view device, std::int32_t width, std::int32_t height, std::int32_t framerate);

}  // namespace brix::camera
