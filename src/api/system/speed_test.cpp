/*
 * Runs the speed test inside the handler and answers with its report, after the role check and the
 * limiter.
 */
#include "api/system/speed_test.hpp"

#include <array>
#include <exception>

#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "services/system/admin/speed_test.hpp"

namespace brix::api {

http::Response run_speed_test(const http::Request& request, const SystemRoutes& routes) {
    auth::require_admin(request);
    const std::array keys{"speedtest:" + request.peer};
    if (!routes.failures.reserve(keys)) throw AppError::forbidden("rate limited (1 per 30s)");
    boost::json::object report;
    // Whatever the run throws becomes an internal error carrying its text; the reservation made
    // above is not given back.
    try {
        report = system::speed_test(system::SpeedTestTargets::from_env(), routes.clock);
    } catch (const std::exception& error) {
        throw AppError::internal(std::string("speedtest task: ") + error.what());
    }
    return http::Response::json(200, report);
}

}  // namespace brix::api
