// The recording kept apart from the live pipeline: the live pipeline sends its encoded stream
// as RTP to a loopback port (the recording feed), and a pipeline of its own, started and ended
// with each recording, writes that feed into the Matroska file. A recording's start, stop or
// failure therefore never touches the live outputs. Pure text building.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/camera/camera_config.hpp"
#include "services/camera/pipeline/pipeline_site.hpp"
#include "services/camera/pipeline/pipeline_text.hpp"

namespace brix::camera {

// The live pipeline's branch off the tee named `tee` that feeds a recording: sent whether or
// not one runs, so that a recording's start needs no change to the live pipeline.
std::string recording_feed_branch(const CameraConfig& config, std::string_view tee, std::uint16_t feed_port);

// The recording's own pipeline: the feed at the loopback port, depayloaded and parsed into
// Matroska at the path, which must stand unquoted in the text and lie inside the recordings
// directory, with a valid recording prefix. The file begins at the
// first key frame the feed carries.
PipelineText recorder_pipeline(const PipelineSite& site, const CameraConfig& config, const std::string& path,
                               std::uint16_t feed_port);

}  // namespace brix::camera
