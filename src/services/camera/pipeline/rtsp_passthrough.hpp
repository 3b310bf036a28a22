// The pipeline of an RTSP camera in passthrough: the camera's own H.264/H.265 stream is
// depayloaded, parsed and split by a tee into the wire output, the recording feed, the browser
// preview's mirror and the legacy HLS branch, without decoding or re-encoding.
#pragma once

#include <optional>
#include <string>

#include "services/camera/camera_config.hpp"
#include "services/camera/pipeline/pipeline_site.hpp"
#include "services/camera/pipeline/pipeline_text.hpp"

namespace brix::camera {

// Reads from rtsp_address (config), which the caller has found not empty.
PipelineText build_rtsp_passthrough_pipeline(const PipelineSite& site, const CameraConfig& config);

}  // namespace brix::camera
