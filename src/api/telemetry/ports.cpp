/*
 * Answers with a JSON array of the serial port candidates drawn from the paths and the port
 * enumerator, in the order serial_candidates gives them; no candidates make an empty array, not an
 * error.
 */
#include "api/telemetry/ports.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "services/telemetry/link/serial_candidates.hpp"

namespace brix::api {

http::Response serial_ports(const http::Request&, const TelemetryRoutes& routes) {
    boost::json::array ports;
    for (const auto& candidate : telemetry::serial_candidates(routes.paths, routes.serial_ports)) {
        ports.push_back(boost::json::object{
            {"path", candidate.path},
            {"description", candidate.description},
            {"available", candidate.available},
        });
    }
    return http::Response::json(200, ports);
}

}  // namespace brix::api
