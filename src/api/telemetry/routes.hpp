// What the telemetry route family takes from the services. The handlers are declared in the
// other headers of this folder.
#pragma once

namespace brix {
class Clock;
class Database;
class JwtSecret;
class Paths;
namespace app_log {
class AppLogger;
}
namespace auth {
class SessionSockets;
}
namespace telemetry {
class FlightCache;
class SerialPortEnumerator;
class TelemetryService;
}  // namespace telemetry
}  // namespace brix

namespace brix::api {

struct TelemetryRoutes {
    // Signs the stream tokens.
    const JwtSecret& jwt_secret;
    app_log::AppLogger& app_log;
    // Where the serial devices and their descriptions are read.
    const Paths& paths;
    const telemetry::SerialPortEnumerator& serial_ports;
    const Clock& clock;
    // The track log, the flight notes, the stored link configuration and the forwarding endpoints.
    Database& database;
    telemetry::TelemetryService& telemetry;
    telemetry::FlightCache& flights;
    // Where each relay socket takes its lease on its user's session.
    auth::SessionSockets& sockets;
};

}  // namespace brix::api
