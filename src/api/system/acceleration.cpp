#include "api/system/acceleration.hpp"

#include "services/system/probes/host_probes.hpp"

namespace brix::api {

http::Response get_acceleration(const http::Request&, const SystemRoutes& routes) {
    const auto place = routes.probes.admit();
    return http::Response::json(200, routes.probes.acceleration_report());
}

}  // namespace brix::api
