#include "api/setup/variant.hpp"

#include <optional>
#include <string>

#include "config/env.hpp"
#include "db/database.hpp"
#include "db/single_value.hpp"
#include "json/sorted_object.hpp"

namespace brix::api {

http::Response get_variant(const http::Request&, const VariantRoutes& routes) {
    const bool by_env = config::env_flag("ZUB_DISABLE_VANTOR");  // read at every request
    const bool by_database =
        db::single_integer(*routes.database.read(), "SELECT vantor_disabled FROM system_config WHERE id = 1")
            .value_or(0) != 0;
    // This server is the standard variant: the vantor features are never built in.
    return http::Response::json(200, json::sorted_object({
                                         {"vantor_disabled", by_env || by_database},
                                         {"vantor_feature_available", false},
                                         {"variant", "standard"},
                                     }));
}

http::Response get_sim_mode(const http::Request&, const VariantRoutes& routes) {
    std::optional<std::string> connection_type;
    std::optional<std::string> camera_type;
    {
        auto reader = routes.database.read();
        connection_type = db::single_text(*reader, "SELECT connection_type FROM telemetry_config WHERE id = 1");
        camera_type = db::single_text(*reader, "SELECT camera_type FROM camera_config WHERE id = 1");
    }
    const bool telemetry_udp = connection_type == "udp";
    const bool camera_rtp = camera_type == "rtp";
    return http::Response::json(200, json::sorted_object({
                                         {"camera_rtp", camera_rtp},
                                         {"sim_mode", telemetry_udp || camera_rtp},
                                         {"telemetry_udp", telemetry_udp},
                                     }));
}

}  // namespace brix::api
