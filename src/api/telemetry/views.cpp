/*
 * Answers the read-only telemetry requests. Each handler ignores the request, passes the
 * TelemetryService from its routes struct to one view function, and wraps the result in a 200.
 * Nothing is cached or changed here, so a change to what a client sees belongs in the view
 * functions, not in these handlers.
 */
#include "api/telemetry/views.hpp"

#include "services/telemetry/views/live_views.hpp"
#include "services/telemetry/views/status_report.hpp"

namespace brix::api {

http::Response get_telemetry_status(const http::Request&, const TelemetryRoutes& routes) {
    return http::Response::json(200, telemetry::status_json(routes.telemetry));
}

http::Response get_fc_firmware(const http::Request&, const TelemetryRoutes& routes) {
    return http::Response::json(200, telemetry::fc_identity(routes.telemetry));
}

http::Response get_position(const http::Request&, const TelemetryRoutes& routes) {
    // The view hands back a finished text record, so it goes out as it is with the JSON content
    // type given by hand, unlike the other views.
    return http::Response::text(200, telemetry::position_record_text(routes.telemetry), "application/json");
}

http::Response get_messages(const http::Request&, const TelemetryRoutes& routes) {
    return http::Response::json(200, telemetry::status_texts_json(routes.telemetry));
}

http::Response get_msg_rates(const http::Request&, const TelemetryRoutes& routes) {
    return http::Response::json(200, telemetry::message_rates_json(routes.telemetry));
}

http::Response get_arm_stats(const http::Request&, const TelemetryRoutes& routes) {
    return http::Response::json(200, telemetry::arm_stats_json(routes.telemetry));
}

http::Response get_radio_status(const http::Request&, const TelemetryRoutes& routes) {
    return http::Response::json(200, telemetry::radio_status_json(routes.telemetry));
}

http::Response get_live(const http::Request&, const TelemetryRoutes& routes) {
    return http::Response::json(200, telemetry::live_json(routes.telemetry));
}

}  // namespace brix::api
