/*
 * Lists the services and restarts one by name, both for administrators only. A restart passes the
 * limiter first, then service_control decides whether the name is known; the log line and audit
 * row are written only when neither refusal nor failure came back.
 */
#include "api/system/service_admin.hpp"

#include <variant>

#include <boost/json/array.hpp>

#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "json/sorted_object.hpp"
#include "services/system/admin/service_control.hpp"

namespace brix::api {

http::Response list_system_services(const http::Request& request, const SystemRoutes&) {
    auth::require_admin(request);
    boost::json::array list;
    for (const auto& service : system::list_services()) {
        list.emplace_back(json::sorted_object({
            {"name", boost::json::string(service.name)},
            {"running", service.running},
        }));
    }
    // The answer is a bare JSON array, not an object with a named member.
    return http::Response::json(200, std::move(list));
}

http::Response restart_system_service(const http::Request& request, const SystemRoutes& routes) {
    const auto claims = auth::require_admin(request);
    const auto key = "restart:" + request.peer;
    // The limit is checked before the name, so a client over it is refused even with a valid name.
    if (routes.failures.is_rate_limited(key)) throw AppError::forbidden("rate limited");
    // Compared as sent: a percent-encoded name is no known name either.
    const auto name = request.path_param("name").value_or("");
    const auto outcome = system::restart_service(routes.paths, name);
    // Only an unknown name is counted. A known service that fails to restart gives an internal
    // error and leaves the count alone.
    if (std::holds_alternative<system::UnknownService>(outcome)) {
        routes.failures.record_failure(key);
        throw AppError::bad_request("Unknown service");
    }
    if (const auto* failed = std::get_if<system::RestartFailed>(&outcome)) throw AppError::internal(failed->detail);

    routes.app_log.log("info", "system", "Service restarted: " + std::string(name));
    audit::record(routes.database, claims.username, "system.restart-service", name, request.peer, routes.clock);
    return http::Response::json(200, json::sorted_object({{"status", "ok"}}));
}

}  // namespace brix::api
