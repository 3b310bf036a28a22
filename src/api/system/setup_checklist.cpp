#include "api/system/setup_checklist.hpp"

#include "auth/request_identity.hpp"
#include "services/system/admin/setup_checklist.hpp"
#include "services/system/probes/host_probes.hpp"

namespace brix::api {

http::Response get_setup_checklist(const http::Request& request, const SystemRoutes& routes) {
    const auto claims = auth::require_session(request);
    const auto place = routes.probes.admit();
    const system::SetupSources sources{.telemetry = routes.telemetry,
                                       .camera = routes.camera,
                                       .probes = routes.probes,
                                       .database = routes.database,
                                       .data_dir = routes.data_dir,
                                       .paths = routes.paths};
    return http::Response::json(200, system::setup_checklist(sources, claims.role == "admin"));
}

}  // namespace brix::api
