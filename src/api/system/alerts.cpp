/*
 * Reports the current alerts and the recorded history, and clears that history. Current alerts
 * come from a shared report pass and are answered later, when it calls the waiter; the history is
 * listed and answered at once. Only the clear asks for an administrator here.
 */
#include "api/system/alerts.hpp"

#include "auth/request_identity.hpp"
#include "http/answer_later.hpp"
#include "json/sorted_object.hpp"
#include "services/system/alerts/alert_history.hpp"
#include "services/system/report_passes.hpp"

namespace brix::api {

http::Response get_alerts(const http::Request&, const SystemRoutes& routes) {
    return http::answer_later([&reports = routes.reports](auto waiter) { reports.alerts(std::move(waiter)); },
                              [](const auto& alerts) {
                                  // Runs after get_alerts has returned, so it uses nothing but the
                                  // result it is given.
                                  return http::Response::json(200, json::sorted_object({{"alerts", alerts->get()}}));
                              });
}

http::Response get_alert_history(const http::Request&, const SystemRoutes& routes) {
    const auto events = routes.alert_history.list();
    boost::json::array list;
    list.reserve(events.size());
    for (const auto& event : events) {
        // cleared_unix is null for an event with no clearing time, so the key is there for each
        // event.
        list.emplace_back(json::sorted_object({
            {"cleared_unix", event.cleared_unix ? boost::json::value(*event.cleared_unix) : nullptr},
            {"code", boost::json::string(event.code)},
            {"first_seen_unix", event.first_seen_unix},
            {"last_seen_unix", event.last_seen_unix},
            {"message", boost::json::string(event.message)},
            {"severity", boost::json::string(event.severity)},
        }));
    }
    return http::Response::json(200, json::sorted_object({{"events", std::move(list)}}));
}

http::Response clear_alert_history(const http::Request& request, const SystemRoutes& routes) {
    // Must come before clear(): it throws for other callers and so leaves the history untouched.
    auth::require_admin(request);
    routes.alert_history.clear();
    return http::Response::json(200, json::sorted_object({{"status", "cleared"}}));
}

}  // namespace brix::api
