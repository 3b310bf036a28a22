#include "api/system/support_bundle.hpp"

#include "auth/client_address.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "services/system/report_passes.hpp"
#include "services/system/reports/support_bundle.hpp"

namespace brix::api {

http::Response get_support_bundle(const http::Request& request, const SystemRoutes& routes) {
    auth::require_admin(request);
    const auto peer = auth::peer_address(request);
    const auto key = "support-bundle:" + (peer.empty() ? std::string("unknown") : peer);
    if (routes.failures.is_rate_limited(key)) throw AppError::forbidden("rate limited");
    // Counted before any work: a bundle that fails later still cost its run.
    routes.failures.record_failure(key);
    return http::Response::later([routes](http::Completion done) {
        const auto collect = [routes] {
            return system::support_bundle({.database = routes.database,
                                           .camera = routes.camera,
                                           .telemetry = routes.telemetry,
                                           .probes = routes.probes,
                                           .paths = routes.paths,
                                           .clock = routes.clock});
        };
        routes.reports.support_bundle.join(collect, [done = std::move(done)](auto bundle) mutable {
            std::move(done)([bundle] { return http::Response::json(200, bundle->get()); });
        });
    });
}

}  // namespace brix::api
