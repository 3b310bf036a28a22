#include "api/camera_tokens.hpp"

#include "auth/request_identity.hpp"
#include "json/sorted_object.hpp"
#include "middleware/stream_token.hpp"

namespace brix::api {

http::Response hls_token(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_session(request);
    // Bound to the caller's token version, so the token dies with the session it came from.
    auto token = middleware::mint_stream_token(routes.jwt_secret, claims.sub, claims.token_version,
                                               middleware::StreamScope::kHls, routes.clock);
    return http::Response::json(200, json::sorted_object({
                                         {"expires_in", middleware::stream_token_ttl()},
                                         {"stream_token", boost::json::value(token.c_str())},
                                     }));
}

}  // namespace brix::api
