#include "api/system/support_bundle.hpp"

#include "auth/client_address.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "services/system/probes/host_probes.hpp"
#include "services/system/reports/support_bundle.hpp"

namespace brix::api {

http::Response get_support_bundle(const http::Request& request, const SystemRoutes& routes) {
    auth::require_admin(request);
    const auto peer = auth::peer_address(request);
    const auto key = "support-bundle:" + (peer.empty() ? std::string("unknown") : peer);
    if (routes.failures.is_rate_limited(key)) throw AppError::forbidden("rate limited");
    const auto place = routes.probes.admit();
    // Counted before any work: a bundle that fails later still cost its run.
    routes.failures.record_failure(key);
    return http::Response::json(200, system::support_bundle({.database = routes.database,
                                                             .camera = routes.camera,
                                                             .telemetry = routes.telemetry,
                                                             .probes = routes.probes,
                                                             .paths = routes.paths,
                                                             .clock = routes.clock}));
}

}  // namespace brix::api
