/*
 * Runs one of two power commands for an administrator and reports how it went. Each failed outcome
 * becomes an internal error with its own text, and the log line and audit row come after the last
 * of these checks, so they record only a command that was accepted.
 */
#include "api/system/power.hpp"

#include <string>
#include <variant>

#include <fmt/format.h>

#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "device/power_action.hpp"
#include "error/app_error.hpp"
#include "json/sorted_object.hpp"
#include "process/exit_text.hpp"

namespace brix::api {

http::Response run_power_action(const http::Request& request, const SystemRoutes& routes) {
    const auto claims = auth::require_admin(request);
    // The prefix keeps this count apart from those of other routes that use the same limiter and
    // peer address.
    const auto key = "power:" + request.peer;
    // A refused word counts against the client, as an unknown name does on the restart route;
    // nothing else does.
    const std::string action(request.path_param("action").value_or(""));
    // A missing parameter arrives as an empty string and is refused here too. This check comes
    // before the limit, so a bad word is counted and answered as a bad request even when the
    // client is already limited.
    if (action != "reboot" && action != "shutdown") {
        routes.failures.record_failure(key);
        throw AppError::bad_request("action must be 'reboot' or 'shutdown'");
    }
    if (routes.failures.is_rate_limited(key)) throw AppError::forbidden("rate limited");

    const auto outcome = device::power_action(routes.paths, action);
    if (const auto* failed = std::get_if<device::PowerNotStarted>(&outcome))
        throw AppError::internal("Failed to spawn systemctl: " + failed->description);
    if (const auto* failed = std::get_if<device::PowerFailed>(&outcome))
        throw AppError::internal(
            fmt::format("systemctl {} failed (exit {}): {}", action, failed->exit_code, failed->message));
    if (const auto* timed_out = std::get_if<device::PowerTimedOut>(&outcome))
        throw AppError::internal(services::timed_out_text("systemctl " + action, timed_out->limit));
    // Anything but PowerDone stops here, so an outcome added to the variant later cannot be logged
    // as a success.
    if (!std::holds_alternative<device::PowerDone>(outcome)) throw AppError::internal();

    routes.app_log.log("info", "system", "Power action: " + action);
    audit::record(routes.database, claims.username, "system.power." + action, std::nullopt, request.peer, routes.clock);
    return http::Response::json(200, json::sorted_object({
                                         {"action", boost::json::string(action)},
                                         {"status", "ok"},
                                     }));
}

}  // namespace brix::api
