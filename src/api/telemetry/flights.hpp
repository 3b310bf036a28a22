// The telemetry routes over the track log: the flights derived from it with their notes, and
// the export of a time slice of it as a file. Administrators only. The long reads run on a
// read-only connection of their own, so the rest of the server never waits for them.
#pragma once

#include "api/telemetry/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/telemetry/flights: every flight in the log, newest first.
http::Response list_flights(const http::Request& request, const TelemetryRoutes& routes);
// PUT /api/telemetry/flights/{start_ts}/note: stores, replaces or (blank) removes the note.
http::Response set_flight_note(const http::Request& request, const TelemetryRoutes& routes);
// GET /api/telemetry/export?start=&end=&format=csv|json&limit=: the file, streamed as it is read.
http::Response export_telemetry(const http::Request& request, const TelemetryRoutes& routes);

}  // namespace brix::api
