// The alerts route's work: gather the readings, run the rule groups, let the history see the
// whole list, then answer one alert per code, most severe first. Blocking (the probes).
#pragma once

#include <boost/json/array.hpp>

#include "services/system/alerts/alert_history.hpp"
#include "services/system/alerts/alert_snapshot.hpp"
#include "services/system/alerts/throttle_first_seen.hpp"

namespace brix::system {

boost::json::array current_alerts(const AlertSources& sources, ThrottleFirstSeen& first_seen, AlertHistory& history);

}  // namespace brix::system
