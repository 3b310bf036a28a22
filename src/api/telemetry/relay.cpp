#include "api/telemetry/relay.hpp"

#include <memory>

#include "auth/request_identity.hpp"
#include "auth/session_sockets.hpp"
#include "error/app_error.hpp"
#include "middleware/credentials.hpp"
#include "services/telemetry/mavlink_ws_session.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/ws_origin.hpp"

namespace brix::api {
namespace {

// The gate takes a bearer token before any other credential, and a MAVLink stream token admits
// with the relay's own role; anything else came with the cookie or the peer's address.
telemetry::UpgradeCredential upgrade_credential(const http::Request& request, const auth::Claims& claims) {
    const bool held = middleware::bearer_token(request.headers) || claims.role == "telemetry-mavlink-ws";
    return held ? telemetry::UpgradeCredential::kHeld : telemetry::UpgradeCredential::kAmbient;
}

}  // namespace

http::Response mavlink_ws(const http::Request& request, const TelemetryRoutes& routes) {
    // The gate admits a MAVLink stream token only for a user who is an administrator now.
    const auto claims = auth::current_claims(request);
    if (!claims) throw AppError::unauthorized("Invalid token");
    if (claims->role != "admin" && claims->role != "telemetry-mavlink-ws")
        throw AppError::forbidden("Admin access required");
    if (const auto refusal = telemetry::origin_refusal(request.headers.get("Origin"), request.headers.get("Host"),
                                                       upgrade_credential(request, *claims)))
        throw AppError::forbidden(std::string(*refusal));
    if (!routes.telemetry.running()) {
        auto response = http::Response::text(503, "telemetry is not running", "text/plain");
        response.headers().set("Cache-Control", "no-store");
        return response;
    }
    return http::Response::websocket(std::make_shared<telemetry::MavlinkWsSession>(
        routes.telemetry, routes.telemetry.cells().ws_broadcast.subscribe(), routes.sockets,
        auth::socket_holder(*claims, routes.clock.system_now())));
}

}  // namespace brix::api
