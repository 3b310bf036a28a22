/*
 * Starts or joins the shared support bundle run for an administrator and answers with its document
 * when it is ready. The limiter is consulted and charged before that, so requests that share a run
 * are still counted one by one.
 */
#include "api/system/support_bundle.hpp"

#include "auth/client_address.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "http/answer_later.hpp"
#include "services/system/report_passes.hpp"

namespace brix::api {

http::Response get_support_bundle(const http::Request& request, const SystemRoutes& routes) {
    auth::require_admin(request);
    const auto peer = auth::peer_address(request);
    // Callers without a known address share a single count under "unknown".
    const auto key = "support-bundle:" + (peer.empty() ? std::string("unknown") : peer);
    if (routes.failures.is_rate_limited(key)) throw AppError::forbidden("rate limited");
    // Counted before any work: a bundle that fails later still cost its run.
    routes.failures.record_failure(key);
    return http::answer_later([&reports = routes.reports](auto waiter) { reports.support_bundle(std::move(waiter)); },
                              [](const auto& bundle) { return http::Response::json(200, bundle->get()); });
}

}  // namespace brix::api
