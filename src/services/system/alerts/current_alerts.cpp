/*
 * Runs one request from readings to answer. The snapshot feeds both rule groups, which append to
 * one list; the history reads that list before it is reduced and sorted. Throttle ages and history
 * live in the caller's objects and carry over between requests.
 */
#include "services/system/alerts/current_alerts.hpp"

#include <utility>

#include "services/system/alerts/alert_order.hpp"
#include "services/system/alerts/hardware_rules.hpp"
#include "services/system/alerts/service_rules.hpp"

namespace brix::system {

boost::json::array current_alerts(const AlertSources& sources, ThrottleFirstSeen& first_seen, AlertHistory& history) {
    const auto snapshot = gather_alert_snapshot(sources);
    boost::json::array alerts;
    append_hardware_alerts(snapshot, first_seen, alerts);
    append_service_alerts(snapshot, alerts);
    // The history sees every alert built, repeats included, before the answer's order.
    history.observe(alerts, static_cast<std::int64_t>(unix_seconds(sources.clock.system_now())));
    // The move gives the list away, so the history must have read it by now. Sorting first would
    // let the most severe repeat win instead of the first built.
    auto answer = without_repeated_codes(std::move(alerts));
    order_alerts(answer);
    return answer;
}

}  // namespace brix::system
