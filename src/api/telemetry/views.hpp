// The read-only telemetry routes: the status report, the flight controller's identity and the
// live vehicle views. Open to every session the gate admits; computed from the live cells on
// the handler's thread, never from the database.
#pragma once

#include "api/telemetry/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/telemetry/status
http::Response get_telemetry_status(const http::Request& request, const TelemetryRoutes& routes);
// GET /api/telemetry/fc-firmware
http::Response get_fc_firmware(const http::Request& request, const TelemetryRoutes& routes);
// GET /api/telemetry/position
http::Response get_position(const http::Request& request, const TelemetryRoutes& routes);
// GET /api/telemetry/messages
http::Response get_messages(const http::Request& request, const TelemetryRoutes& routes);
// GET /api/telemetry/msg-rates
http::Response get_msg_rates(const http::Request& request, const TelemetryRoutes& routes);
// GET /api/telemetry/arm-stats
http::Response get_arm_stats(const http::Request& request, const TelemetryRoutes& routes);
// GET /api/telemetry/radio-status
http::Response get_radio_status(const http::Request& request, const TelemetryRoutes& routes);
// GET /api/telemetry/live
http::Response get_live(const http::Request& request, const TelemetryRoutes& routes);

}  // namespace brix::api
