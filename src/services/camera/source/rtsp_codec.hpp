// The codec an RTSP camera in passthrough really sends, read with ffprobe, and the correction of
// the stored configuration when it differs from the configured one, which start and restart
// apply first. Blocking (ffprobe runs up to 2 s); any thread.
#pragma once

#include <optional>
#include <string>

#include "services/camera/camera_config.hpp"

namespace brix {
class Database;
}

namespace brix::camera {

// "h264" or "h265" as ffprobe reads the RTSP stream within 2 s; nothing when it cannot tell.
std::optional<std::string> probe_rtsp_codec(const std::string& url);

// For an RTSP camera in passthrough, the codec the camera really sends when it is not the
// configured one.
std::optional<std::string> differing_rtsp_codec(const CameraConfig& config);

// For an RTSP camera in passthrough, the codec the camera really sends, stored and put into
// config; the warning that says so, nothing when the codec stays. A database fault throws an
// internal AppError.
std::optional<std::string> autocorrect_rtsp_codec(Database& database, CameraConfig& config);

}  // namespace brix::camera
