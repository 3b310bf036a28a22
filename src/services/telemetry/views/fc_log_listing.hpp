// Asks the flight controller for the list of its onboard logs (LOG_REQUEST_LIST), watches the
// replies the link thread files into FcLogList until the list is complete, has gone quiet or
// is out of time, then ends the exchange (LOG_REQUEST_END) and returns what arrived. Lists
// only; nothing downloads log data.
//
// Threads: any thread that may block for about four seconds (the blocking pool). The list is
// shared with the link thread; each poll copies it under its lock and never sleeps holding it.
// Two listings at once are not kept apart: each clears the list and sees both's replies.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "services/telemetry/telemetry_service.hpp"

namespace brix::telemetry {

struct FcLogListing {
    FcLogSnapshot logs;
    // Whom the request went to: the latched ids, 1 where none is latched yet.
    std::uint8_t target_system = 1;
    std::uint8_t target_component = 1;
};

// The listing, or why there is none: "telemetry is not running", "failed to build
// LOG_REQUEST_LIST", the transmit queue's refusal, "no LOG_ENTRY replies from flight controller".
// Waits on the service's clock.
std::expected<FcLogListing, std::string> list_fc_logs(TelemetryService& service);

// Queues one LOG_REQUEST_END to the target; a refusal is logged, never returned.
void send_log_request_end(TelemetryService& service, std::uint8_t target_system, std::uint8_t target_component);

}  // namespace brix::telemetry
