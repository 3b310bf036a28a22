#include "api/camera/tokens.hpp"

#include "api/camera/api_log.hpp"
#include "auth/request_identity.hpp"
#include "json/sorted_object.hpp"
#include "middleware/stream_token.hpp"
#include "services/camera/camera_service.hpp"

namespace brix::api {

http::Response hls_token(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_session(request);
    // A player that joins now starts at a key frame rather than waiting for the next one.
    if (auto forced = routes.camera.force_keyframe(); !forced) {
        camera_api_log()->debug("hls_token: keyframe priming skipped ({})", forced.error());
    }
    // Bound to the caller's token version, so the token dies with the session it came from.
    auto token = middleware::mint_stream_token(routes.jwt_secret, claims.sub, claims.token_version, claims.exp,
                                               middleware::StreamScope::kHls, routes.clock);
    return http::Response::json(200, json::sorted_object({
                                         {"expires_in", middleware::stream_token_ttl()},
                                         {"stream_token", boost::json::value(token.c_str())},
                                     }));
}

}  // namespace brix::api
