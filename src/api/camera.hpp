// What the camera route family takes from the services. The handlers are declared in
// camera_*.hpp.
#pragma once

namespace brix {
class Clock;
class JwtSecret;
}  // namespace brix

namespace brix::api {

struct CameraRoutes {
    // Signs the stream tokens.
    const JwtSecret& jwt_secret;
    const Clock& clock;
};

}  // namespace brix::api
