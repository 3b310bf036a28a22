#include "api/system/setup_checklist.hpp"

#include "auth/request_identity.hpp"
#include "services/system/admin/setup_checklist.hpp"
#include "services/system/report_passes.hpp"

namespace brix::api {

http::Response get_setup_checklist(const http::Request& request, const SystemRoutes& routes) {
    const bool is_admin = auth::require_session(request).role == "admin";
    return http::Response::later([routes, is_admin](http::Completion done) {
        const auto check = [routes, is_admin] {
            const system::SetupSources sources{.telemetry = routes.telemetry,
                                               .camera = routes.camera,
                                               .probes = routes.probes,
                                               .database = routes.database,
                                               .data_dir = routes.data_dir,
                                               .paths = routes.paths};
            return system::setup_checklist(sources, is_admin);
        };
        // The two views differ (an administrator's counts the SSH keys), so each has its own run.
        auto& pass = is_admin ? routes.reports.admin_checklist : routes.reports.viewer_checklist;
        pass.join(check, [done = std::move(done)](auto checklist) mutable {
            std::move(done)([checklist] { return http::Response::json(200, checklist->get()); });
        });
    });
}

}  // namespace brix::api
