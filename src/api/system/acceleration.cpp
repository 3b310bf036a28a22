#include "api/system/acceleration.hpp"

#include "services/system/probes/host_probes.hpp"

namespace brix::api {

http::Response get_acceleration(const http::Request&, const SystemRoutes& routes) {
    return http::Response::later([&probes = routes.probes](http::Completion done) {
        probes.acceleration_report([done = std::move(done)](auto report) mutable {
            std::move(done)([report] { return http::Response::json(200, report->get()); });
        });
    });
}

}  // namespace brix::api
