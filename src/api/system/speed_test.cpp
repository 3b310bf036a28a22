// POST /api/system/speedtest: one run of the network speed test, for administrators. Every
// started test counts against the caller's address until it completes, so one address never
// has more than five running: the place is taken in one step, so tests started at once cannot
// all pass the check before any is counted, and the end of one gives back only its own.
#include <exception>

#include "api/system/routes.hpp"
#include "auth/attempt_reservation.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "services/system/admin/speed_test.hpp"

namespace brix::api {

http::Response run_speed_test(const http::Request& request, const SystemRoutes& routes) {
    auth::require_admin(request);
    const auto place = auth::AttemptReservation::take(routes.failures, {"speedtest:" + request.peer});
    if (!place) throw AppError::forbidden("rate limited (1 per 30s)");
    boost::json::object report;
    try {
        report = system::speed_test(system::SpeedTestTargets::from_env(), routes.clock);
    } catch (const std::exception& error) {
        throw AppError::internal(std::string("speedtest task: ") + error.what());
    }
    return http::Response::json(200, report);
}

}  // namespace brix::api
