// The recording kept apart from the live pipeline: the live pipeline sends its encoded stream
// as RTP to a loopback port (the recording feed), and a pipeline of its own, started and ended
// with each recording, writes that feed into the Matroska file. A recording's start, stop or
// failure therefore never touches the live outputs. Pure text building.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "services/camera/camera_config.hpp"
#include "services/camera/pipeline/pipeline_text.hpp"

namespace brix::camera {

// The recording's own pipeline: the feed at the loopback port, depayloaded and parsed into
// Matroska at the path, which must stand unquoted in the text and lie inside recordings_dir,
// with a valid recording prefix. The file begins at the first key frame the feed carries.
PipelineText recorder_pipeline(const std::filesystem::path& recordings_dir, const CameraConfig& config,
                               const std::string& path, std::uint16_t feed_port);

}  // namespace brix::camera
