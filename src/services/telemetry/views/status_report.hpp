// The health of the flight-controller link in one document: link state and freshness, transmit
// queue, transport, receive rate, WebSocket relay counters, GPS freshness, frame statistics,
// heartbeat timing and the flight controller's identity. Built from copies of the service's
// cells, each under its own lock, so it is not one atomic snapshot; safe from any thread.
#pragma once

#include <boost/json/object.hpp>

#include "services/telemetry/telemetry_service.hpp"

namespace brix::telemetry {

// The status report, keys sorted. Restarts nothing, but reads rx_bytes_per_sec like any caller.
boost::json::object status_json(const TelemetryService& service);

// The outbound queue's counters, keys sorted.
boost::json::object mavlink_tx_json(const TxQueueStats& tx);

// Who the flight controller is, from one copy of its link state: autopilot and vehicle names,
// firmware version and whether it is recent enough ("vantor_ready"), with a note that says why.
boost::json::object fc_identity(const TelemetryService& service);

}  // namespace brix::telemetry
