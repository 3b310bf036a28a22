// The encoder segment of the camera pipeline: raw video in, an H.264 or H.265 byte stream out,
// from the best local encoder the probe found. Blocking on the first call (the probe).
#pragma once

#include <string>
#include <string_view>

#include "services/camera/camera_config.hpp"
#include "services/camera/source/encoder_probe.hpp"

namespace brix::camera {

// The parser every encoded stream leaves through: whole access units of the byte stream, the
// parameter sets once before each key frame (the only place the pipeline puts them in).
std::string_view access_unit_parser(const CameraConfig& config);

std::string encoder_segment(const CameraConfig& config, const EncoderProbe& encoders);

}  // namespace brix::camera
