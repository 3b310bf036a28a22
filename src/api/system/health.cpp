// GET /api/health and GET /api/version: public, for any client to see that the server answers
// and which build it runs.
#include "api/system/routes.hpp"
#include "json/sorted_object.hpp"
#include "platform/text_file.hpp"
#include "services/system/probes/host_probes.hpp"
#include "services/system/reports/executable_digest.hpp"
#include "text/strings.hpp"

namespace brix::api {
namespace {

std::optional<std::string> trimmed_file(const std::filesystem::path& path) {
    const auto content = read_text_file(path);
    if (!content) return std::nullopt;
    return std::string(text::trim(*content));
}

}  // namespace

http::Response get_health(const http::Request&, const SystemRoutes& routes) {
    return http::Response::json(200, json::sorted_object({
                                         {"hailo_present", boost::json::string_view(routes.probes.hailo_presence())},
                                         {"status", "ok"},
                                     }));
}

http::Response get_version(const http::Request&, const SystemRoutes& routes) {
    // Read on every request: the image may rewrite them while the server runs.
    const auto build = trimmed_file(routes.paths.at("/etc/zub/version")).value_or("");
    const auto variant = trimmed_file(routes.paths.at("/etc/zub/variant")).value_or("standard");
    return http::Response::json(200, json::sorted_object({
                                         {"binary_sha256", boost::json::string_view(system::executable_digest())},
                                         {"build", boost::json::string_view(build)},
                                         {"variant", boost::json::string_view(variant)},
                                         {"version", BRIX_VERSION},
                                     }));
}

}  // namespace brix::api
