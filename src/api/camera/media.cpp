/*
 * Turns media-store results into HTTP answers for the handlers that work on stored camera files. A
 * handler checks the name first, then calls the store, and passes a failure through the error
 * mapping or a finished prune to the shared log, audit and answer step.
 */
#include "api/camera/media.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "json/sorted_object.hpp"

namespace brix::api {

// Throws instead of returning a result, so a handler must call it before it joins the name to a
// directory.
void validate_media_filename(std::string_view name) {
    if (!camera::is_plain_media_name(name)) throw AppError::bad_request("Invalid filename");
}

// Returns the error for the caller to throw. The switch has no default, so a compiler that checks
// enum switches can point out a new fault kind.
AppError media_error(const camera::MediaError& error) {
    switch (error.fault) {
        case camera::MediaFault::kRefused:
            return AppError::bad_request(error.text);
        case camera::MediaFault::kNotFound:
            return AppError::not_found(error.text);
        case camera::MediaFault::kInProgress:
            return AppError::conflict(error.text);
        case camera::MediaFault::kFailed:
            break;
    }
    return AppError::internal(error.text);
}

// Called after the files are gone, with `keep` already bounded, since the same number goes into
// the log, the audit row and the answer.
http::Response prune_answer(const http::Request& request, const CameraRoutes& routes, const auth::Claims& claims,
                            std::string_view noun, std::string_view action, std::uint64_t keep,
                            const camera::PruneResult& pruned) {
    routes.app_log.log("info", "camera",
                       fmt::format("Pruned {} old {}(s); kept newest {}; freed {} bytes", pruned.deleted, noun, keep,
                                   pruned.freed_bytes));
    audit::record(routes.database, claims.username, action,
                  fmt::format("keep_newest={} deleted={}", keep, pruned.deleted), request.peer, routes.clock);
    return http::Response::json(200, json::sorted_object({
                                         {"deleted", pruned.deleted},
                                         {"freed_bytes", pruned.freed_bytes},
                                         {"kept_newest", keep},
                                     }));
}

// The fallback is bounded too. With a fallback of 50, an absent value gives 50, 0 gives 1 and 5000
// gives 1000, so a prune always keeps at least the newest file.
std::uint64_t keep_newest_bound(const KeepNewestQuery& query, std::uint64_t fallback) {
    return std::clamp<std::uint64_t>(query.keep_newest.value_or(fallback), 1, 1000);
}

}  // namespace brix::api
