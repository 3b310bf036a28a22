// Whether what a camera type reads from is there before its pipeline starts: the GStreamer
// elements of its source and its capture device. Each refusal tells the operator what to
// install, plug in or pick. Blocking: runs gst-inspect-1.0 and rpicam-hello.
#pragma once

#include <optional>
#include <string>

#include "platform/paths.hpp"
#include "services/camera/camera_config.hpp"
#include "services/camera/source/element_cache.hpp"

namespace brix::camera {

// The source element of the camera type (through the cache) and, for an RTSP camera in
// passthrough, the depayloader and parser chain of its codec.
std::optional<std::string> missing_elements_refusal(const CameraConfig& config, ElementCache& elements);

// The V4L2 or thermal device node (looked up under paths), or a CSI camera that rpicam-hello
// lists, with the named one among them.
std::optional<std::string> missing_device_refusal(const CameraConfig& config, const Paths& paths);

}  // namespace brix::camera
