/*
 * Gives an administrator an expiring stream token for the MAVLink WebSocket, together with the
 * path and the query parameter to send it in. Minting comes first, then the log line, which names
 * the user but leaves the token out.
 */
#include "api/telemetry/tokens.hpp"

#include <fmt/format.h>

#include "app_log/app_logger.hpp"
#include "auth/request_identity.hpp"
#include "json/sorted_object.hpp"
#include "middleware/stream_token.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::api {

http::Response ws_token(const http::Request& request, const TelemetryRoutes& routes) {
    const auto claims = auth::require_admin(request);
    // The session's token version and expiry go into the minting along with the user, and the
    // scope is fixed to the MAVLink stream.
    auto token = middleware::mint_stream_token(routes.jwt_secret, claims.sub, claims.token_version, claims.exp,
                                               middleware::StreamScope::kMavlink, routes.clock);
    routes.app_log.log("info", "telemetry",
                       fmt::format("MAVLink WebSocket URL minted by {}", text::sanitize_for_log(claims.username)));
    auto response = http::Response::json(200, json::sorted_object({
                                                  {"expires_in", middleware::stream_token_ttl()},
                                                  {"path", "/api/telemetry/mavlink.ws"},
                                                  {"query_param", "stream_token"},
                                                  {"stream_token", boost::json::value(token.c_str())},
                                              }));
    // The token is a credential: no cache may keep it.
    response.headers().set("Cache-Control", "no-store");
    return response;
}

}  // namespace brix::api
