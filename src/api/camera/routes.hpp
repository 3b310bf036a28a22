// What the camera route family takes from the services. The handlers are declared in the
// other headers of this folder.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/paths.hpp"

namespace brix {
class Clock;
class Database;
class JwtSecret;
namespace app_log {
class AppLogger;
}
namespace auth {
class FailureLimiter;
}
namespace camera {
class CameraService;
class RpicamListingPass;
}  // namespace camera
}  // namespace brix

namespace brix::api {

struct CameraRoutes {
    // Signs the stream tokens.
    const JwtSecret& jwt_secret;
    const Clock& clock;
    camera::CameraService& camera;
    Database& database;
    app_log::AppLogger& app_log;
    // The device's architecture, which the stored configuration is corrected for.
    const Paths& paths;
    // The process-wide failure table: its "rescan:" and "power:" keys.
    auth::FailureLimiter& failures;
    camera::RpicamListingPass& rpicam_listing;
    // Every port the server listens on at the moment (HTTP, the telemetry link and endpoint
    // sockets, the RTP mirror), which a preview offer's candidates may not aim at.
    std::function<std::vector<std::uint16_t>()> server_ports;
};

}  // namespace brix::api
