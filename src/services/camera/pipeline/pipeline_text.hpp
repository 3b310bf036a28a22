// The text of the one GStreamer pipeline that runs the camera: a source segment for the camera
// type, the encoder segment and the output segment, joined by " ! " (an RTSP camera in
// passthrough builds its own text). Doubtful inputs fall back to a safe working chain with a
// warning; a value that could break out of the text (a stored row that skipped the
// configuration checks) refuses the build with the configuration check's message.
// No state; blocking: the V4L2 mode probe and, on first use, the encoder probe run helpers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "services/camera/camera_config.hpp"
#include "services/camera/pipeline/pipeline_site.hpp"

namespace brix::camera {

using PipelineText = std::expected<std::string, std::string>;

// The whole live pipeline, the recording feed included.
PipelineText build_pipeline(const PipelineSite& site, const CameraConfig& config);

// The libcamera CSI sensor, with camera name, tuning file, flip and digital zoom.
PipelineText build_rpicam_pipeline(const PipelineSite& site, const CameraConfig& config);

// The SMPTE test pattern.
PipelineText build_test_pipeline(const PipelineSite& site, const CameraConfig& config);

// rtsp_url trimmed (empty when absent); a non-empty address that breaks the RTSP URL rule is
// refused with its message.
std::expected<std::string, std::string> rtsp_address(const CameraConfig& config);

// A libcamera tuning file under the fixed tuning directory: a plain ".json" path without "..".
bool is_safe_tuning_path(std::string_view path);

// Whether `rpicam-hello --list-cameras` output names the camera (the id in its parentheses).
bool listing_has_camera(std::string_view listing, std::string_view name);

}  // namespace brix::camera
