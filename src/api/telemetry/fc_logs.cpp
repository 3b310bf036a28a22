/*
 * Answers an administrator's request with the log list that list_fc_logs collects through the
 * telemetry service, waiting for it within the call and turning its entries into JSON.
 */
#include "api/telemetry/fc_logs.hpp"

#include <boost/json/array.hpp>

#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "json/sorted_object.hpp"
#include "services/telemetry/views/fc_log_listing.hpp"

namespace brix::api {

http::Response refresh_fc_logs(const http::Request& request, const TelemetryRoutes& routes) {
    auth::require_admin(request);
    // Handlers run on the blocking pool, which is where the listing's wait belongs.
    auto listing = telemetry::list_fc_logs(routes.telemetry);
    // A failed listing becomes a 503 with its error text before any JSON is built, so no partial
    // list is sent from here.
    if (!listing) throw AppError::service_unavailable(listing.error());
    boost::json::array logs;
    for (const auto& entry : listing->logs.entries) {
        logs.push_back(json::sorted_object({
            {"id", entry.id},
            {"last_log_num", entry.last_log_num},
            {"num_logs", entry.num_logs},
            {"received_unix_s", entry.received_unix_s},
            {"size", entry.size},
            {"time_utc", entry.time_utc},
        }));
    }
    // `empty` is the listing's own flag, passed on as it is rather than derived from the array's
    // length.
    return http::Response::json(200, json::sorted_object({
                                         {"empty", listing->logs.empty},
                                         {"logs", std::move(logs)},
                                         {"refreshed_unix_s", listing->logs.refreshed_unix_s},
                                         {"target_component", listing->target_component},
                                         {"target_system", listing->target_system},
                                     }));
}

}  // namespace brix::api
