/*
 * Answers with the shared checklist report once it is ready. The role is reduced to a flag and
 * captured by value, so the later work needs nothing from the request.
 */
#include "api/system/setup_checklist.hpp"

#include "auth/request_identity.hpp"
#include "http/answer_later.hpp"
#include "services/system/report_passes.hpp"

namespace brix::api {

http::Response get_setup_checklist(const http::Request& request, const SystemRoutes& routes) {
    const bool is_admin = auth::require_session(request).role == "admin";
    return http::answer_later(
        [&reports = routes.reports, is_admin](auto waiter) { reports.setup_checklist(is_admin, std::move(waiter)); },
        [](const auto& checklist) { return http::Response::json(200, checklist->get()); });
}

}  // namespace brix::api
