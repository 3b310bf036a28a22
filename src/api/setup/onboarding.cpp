#include "api/setup/onboarding.hpp"

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "db/database.hpp"
#include "db/system_config_store.hpp"
#include "db/user_store.hpp"
#include "device/arch.hpp"
#include "device/internet_probe.hpp"
#include "http/answer_later.hpp"
#include "logger/process_log.hpp"

namespace brix::api {
namespace {

const std::shared_ptr<spdlog::logger>& onboarding_log() {
    static const auto log = log::target("brix_server::api::onboarding");
    return log;
}

// This route answers its refusals itself, in the same shape as the API's errors.
http::Response json_error(int status, std::string_view text) {
    boost::json::object body;
    body["error"] = text;
    return http::Response::json(status, body);
}

// Whether the built-in administrator still has its factory password; a deleted administrator
// has none. The error is the database's description.
std::expected<bool, std::string> default_admin_needs_password_change(Database& database) {
    const auto admin = db::find_user_by_id(database, "default-admin");
    if (!admin) return std::unexpected(admin.error());
    return *admin && !(*admin)->password_changed;
}

// Passes when the first Content-Type is printable text starting with exactly "application/json".
bool is_json_content_type(const http::Request& request) {
    const auto value = request.headers.get("Content-Type");
    if (!value) return false;
    const bool printable = std::ranges::all_of(*value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
    return printable && value->starts_with("application/json");
}

}  // namespace

http::Response onboarding_status(const http::Request&, const OnboardingRoutes& routes) {
    // The probes wait up to their limit, on the probe's pass: the answer is made once they end.
    return http::answer_later([&probe = routes.internet_probe](auto waiter) { probe.reachable(std::move(waiter)); },
                              [&database = routes.database, &paths = routes.paths](const auto& reachable) {
                                  // The web interface reads these keys in this order.
                                  boost::json::object body;
                                  body["complete"] = db::onboarding_complete(database);
                                  body["needs_password_change"] =
                                      default_admin_needs_password_change(database).value_or(false);
                                  body["internet_reachable"] = reachable->get();
                                  body["platform_arch"] = device::platform_arch(paths).value_or("x86_64");
                                  return http::Response::json(200, body);
                              });
}

http::Response complete_onboarding(const http::Request& request, const OnboardingRoutes& routes) {
    if (!is_json_content_type(request)) return json_error(415, "Content-Type must be application/json");

    // Held from the precondition through the commit, so nothing can change the password between:
    // every write goes through this connection.
    const auto db = routes.database.lock();
    const auto needs_change = default_admin_needs_password_change(routes.database);
    if (!needs_change) {
        onboarding_log()->warn("onboarding complete: default admin check failed: {}", needs_change.error());
        return json_error(500, "default admin check failed");
    }
    if (*needs_change) return json_error(409, "Change the default admin password before completing setup");

    if (auto marked = db::mark_onboarding_complete(*db); !marked) {
        onboarding_log()->warn("onboarding complete: {}", marked.error().cause);
        switch (marked.error().step) {
            case db::OnboardingWriteStep::kBegin:
                return json_error(500, "transaction begin failed");
            case db::OnboardingWriteStep::kUpdate:
                return json_error(500, "onboarding update failed");
            case db::OnboardingWriteStep::kCommit:
                return json_error(500, "transaction commit failed");
        }
    }

    boost::json::object body;
    body["status"] = "ok";
    return http::Response::json(200, body);
}

}  // namespace brix::api
