/*
 * Builds two small JSON reports from the probes and the installed image. Neither handler looks at
 * its request or at a caller's role, so the same fields go to everyone, and both answer with
 * status 200.
 */
#include "api/system/health.hpp"

#include "json/sorted_object.hpp"
#include "release_version.hpp"
#include "services/system/probes/host_probes.hpp"
#include "services/system/reports/executable_digest.hpp"
#include "services/system/reports/image_release.hpp"

namespace brix::api {

// The status member is a constant: being able to answer is the health check itself, so whatever
// the accelerator probe reports changes only hailo_present.
http::Response get_health(const http::Request&, const SystemRoutes& routes) {
    return http::Response::json(200, json::sorted_object({
                                         {"hailo_present", boost::json::string_view(routes.probes.hailo_presence())},
                                         {"status", "ok"},
                                     }));
}

http::Response get_version(const http::Request&, const SystemRoutes& routes) {
    // These named strings outlive the views of them taken for the answer below.
    const auto build = system::image_build(routes.paths);
    const auto variant = system::image_variant(routes.paths);
    return http::Response::json(200, json::sorted_object({
                                         {"binary_sha256", boost::json::string_view(system::executable_digest())},
                                         {"build", boost::json::string_view(build)},
                                         {"variant", boost::json::string_view(variant)},
                                         {"version", BRIX_VERSION},
                                     }));
}

}  // namespace brix::api
