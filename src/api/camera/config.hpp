// The stored camera configuration: read by any session (credentials shown to administrators
// only), replaced by administrators with validation, the passthrough codec correction, the RTSP
// camera memory and a restart only when the running pipeline would change, and reset to the
// factory configuration.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "services/camera/camera_config.hpp"
#include "services/camera/config/camera_store.hpp"

namespace brix::api {

// GET /api/camera/config
http::Response get_camera_config(const http::Request& request, const CameraRoutes& routes);
// PUT /api/camera/config
http::Response update_camera_config(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/reset-defaults
http::Response reset_camera_defaults(const http::Request& request, const CameraRoutes& routes);

// The RTSP camera a saved configuration is remembered as.
struct SavedRtspSource {
    std::string url;
    std::string encoder_codec;
    bool rtsp_passthrough = false;
};

// Stores the record and remembers its RTSP camera, with the connection held across both: the
// error of the first statement that failed (the record stays stored when the second fails).
std::expected<void, std::string> save_camera_config(SQLite::Database& db, const camera::CameraConfig& config,
                                                    camera::PassphraseSave passphrase,
                                                    const std::optional<SavedRtspSource>& source);

// "RTSP " and the host (and port) of the URL without its user information; "RTSP camera" when
// the URL names no host.
std::string rtsp_source_label(std::string_view url);

}  // namespace brix::api
