// The vehicle's live state as the read-only views show it: the position record, the status
// texts, the message counters, the arming statistics, the radio report and the combined view
// of them all with the status report. Each part copies one cell under its own lock, so the
// combined view is not one atomic snapshot. Safe from any thread.
#pragma once

#include <string>

#include <boost/json/object.hpp>

#include "services/telemetry/telemetry_service.hpp"

namespace brix::telemetry {

// The masked position as a record in its field order, single-precision values in their
// shortest single-precision form ("12.3"): a JSON text.
std::string position_record_text(const TelemetryService& service);

// {"messages": [...]} with the kept status texts, newest first.
boost::json::object status_texts_json(const TelemetryService& service);
boost::json::object arm_stats_json(const TelemetryService& service);
boost::json::object radio_status_json(const TelemetryService& service);
// The running totals per message kind and the wall-clock time they were read at.
boost::json::object message_rates_json(const TelemetryService& service);
// Everything above but the counters, with the status report; the position with sorted keys and
// its single-precision values widened to double.
boost::json::object live_json(const TelemetryService& service);

}  // namespace brix::telemetry
