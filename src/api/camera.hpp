// What the camera route family takes from the services. The handlers are declared in
// camera_*.hpp.
#pragma once

#include "platform/paths.hpp"

namespace brix {
class Clock;
class Database;
class JwtSecret;
namespace app_log {
class AppLogger;
}
namespace camera {
class CameraService;
}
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
};

}  // namespace brix::api
