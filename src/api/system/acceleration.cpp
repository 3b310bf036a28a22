/*
 * Hands the probes a waiter and builds the JSON answer from the finished report, so probes must
 * outlive the handler's return.
 */
#include "api/system/acceleration.hpp"

#include "http/answer_later.hpp"
#include "services/system/probes/host_probes.hpp"

namespace brix::api {

http::Response get_acceleration(const http::Request&, const SystemRoutes& routes) {
    return http::answer_later([&probes = routes.probes](auto waiter) { probes.acceleration_report(std::move(waiter)); },
                              [](const auto& report) { return http::Response::json(200, report->get()); });
}

}  // namespace brix::api
