/*
 * Reports the state of the update service and runs an update check on demand. The status handler
 * joins the service's status and settings with the database's schema warning into one JSON object,
 * with null for what is absent. The check handler goes through the role check, the failure
 * limiter, the log, the query and the service call in that order, then writes an audit record
 * before it answers. It shares the limiter with other routes and keeps its own count through a key
 * prefix.
 */
#include "api/updates/ota.hpp"

#include <boost/json/array.hpp>

#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/attempt_reservation.hpp"
#include "auth/request_identity.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "http/query_reader.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "services/ota/ota_service.hpp"

namespace brix::api {
namespace {

std::optional<boost::json::object> last_apply_json(const std::optional<ota::ApplyOutcome>& outcome) {
    // No outcome stays an empty optional here, and json::nullable in ota_status turns it into
    // null, so the last_apply member is present either way.
    if (!outcome) return std::nullopt;
    return json::sorted_object({
        {"at", boost::json::value(outcome->at)},
        {"message", boost::json::value(ota::outcome_text(*outcome))},
        {"reason", boost::json::value(outcome->reason)},
        {"result", boost::json::value(outcome->result)},
        {"version", boost::json::value(outcome->version)},
    });
}

boost::json::array refused_json(const std::vector<ota::RefusedVersion>& refused) {
    // With nothing refused this stays an empty array, so a client can loop over it without a null
    // check.
    boost::json::array versions;
    for (const auto& entry : refused) {
        versions.push_back(json::sorted_object({
            {"at", boost::json::value(entry.at)},
            {"reason", boost::json::value(entry.reason)},
            {"version", boost::json::value(entry.version)},
        }));
    }
    return versions;
}

// ?retry={version}: a version refused before is tried once more.
struct CheckNowQuery {
    // Absent on a plain check. When it is set, the text goes to the service's check as it came.
    std::optional<std::string> retry;
};
BOOST_DESCRIBE_STRUCT(CheckNowQuery, (), (retry))

}  // namespace

http::Response ota_status(const http::Request&, const UpdatesRoutes& routes) {
    // Taken once, so the members below come from the same status value and not from repeated calls
    // between which a poll could change it.
    const auto status = routes.ota.status();
    const auto& settings = routes.ota.settings();
    return http::Response::json(200, json::sorted_object({
                                         {"arch", boost::json::value(settings.arch)},
                                         {"available_version", json::nullable(status.available_version)},
                                         {"current_version", boost::json::value(settings.current_version)},
                                         {"database_warning", json::nullable(routes.database.newer_schema())},
                                         {"last_apply", json::nullable(last_apply_json(status.last_apply))},
                                         {"last_poll_at", json::nullable(status.last_poll_at)},
                                         {"last_poll_error", json::nullable(status.last_poll_error)},
                                         {"last_poll_note", json::nullable(status.last_poll_note)},
                                         {"last_poll_ok", status.last_poll_ok},
                                         {"refused_versions", refused_json(status.refused_versions)},
                                         {"upgrade_available", status.upgrade_available},
                                         {"variant", boost::json::value(settings.variant)},
                                     }));
}

http::Response ota_check_now(const http::Request& request, const UpdatesRoutes& routes) {
    const auto claims = auth::require_admin(request);
    // The place is taken before the poll, so concurrent check-nows cannot all pass a nearly
    // full count; a success drops it unsettled, which gives it back and clears nothing.
    auto attempt = auth::AttemptReservation::take(routes.failures, {"ota-check:" + request.peer});
    if (!attempt) throw AppError::forbidden("rate limited");

    routes.app_log.log("info", "ota", "Update check requested");
    // A query that cannot be read returns here, before the service is called: nothing is polled or
    // audited, and the attempt is dropped without counting as a failure.
    const auto query = http::read_query<CheckNowQuery>(request);
    if (!query) return query.error();
    const auto checked = routes.ota.check({.by_operator = true, .retry = query->retry});
    // A check-now may install an update and restart the server, so it is audited.
    // Poll errors show URLs with their passwords already hidden.
    audit::record(routes.database, claims.username, "ota.check_now", checked ? std::string("ok") : checked.error(),
                  request.peer, routes.clock);
    // Comes after the audit record, so a failed check is recorded with its error text before the
    // exception leaves the handler. Only this path settles the attempt as failed.
    if (!checked) {
        attempt->failed();
        throw AppError::internal("OTA check failed: " + checked.error());
    }
    return http::Response::json(200, json::sorted_object({{"status", "ok"}}));
}

}  // namespace brix::api
