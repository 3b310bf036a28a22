// POST /api/system/speedtest: one run of the network speed test, for administrators. Every
// started test counts against the caller's address until it completes, so one address never
// has more than five running.
#include <exception>

#include "api/system/routes.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "services/system/admin/speed_test.hpp"

namespace brix::api {

http::Response run_speed_test(const http::Request& request, const SystemRoutes& routes) {
    auth::require_admin(request);
    const auto key = "speedtest:" + request.peer;
    if (routes.failures.is_rate_limited(key)) throw AppError::forbidden("rate limited (1 per 30s)");
    routes.failures.record_failure(key);
    boost::json::object report;
    try {
        report = system::speed_test(system::SpeedTestTargets::from_env(), routes.clock);
    } catch (const std::exception& error) {
        throw AppError::internal(std::string("speedtest task: ") + error.what());
    }
    routes.failures.clear_failures(key);
    return http::Response::json(200, report);
}

}  // namespace brix::api
