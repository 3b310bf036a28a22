/*
 * Builds two small reports from the stored configuration, and for the variant also from the
 * environment. Both are worked out anew for each request, so a changed setting shows in the next
 * answer.
 */
#include "api/setup/variant.hpp"

#include "config/env.hpp"
#include "db/database.hpp"
#include "db/system_config_store.hpp"
#include "json/sorted_object.hpp"

namespace brix::api {

http::Response get_variant(const http::Request&, const VariantRoutes& routes) {
    const bool by_env = config::env_flag("ZUB_DISABLE_VANTOR");  // read at every request
    // Either source is enough to disable: a database value of false cannot undo the environment
    // flag.
    const bool by_database = db::vantor_disabled(routes.database);
    // This server is the standard variant: the vantor features are never built in.
    return http::Response::json(200, json::sorted_object({
                                         {"vantor_disabled", by_env || by_database},
                                         {"vantor_feature_available", false},
                                         {"variant", "standard"},
                                     }));
}

// The strings must match exactly. A connection type of "udp" with a camera type other than "rtp"
// gives telemetry_udp true, camera_rtp false and sim_mode true.
http::Response get_sim_mode(const http::Request&, const VariantRoutes& routes) {
    const auto sources = db::sim_mode_sources(routes.database);
    const bool telemetry_udp = sources.connection_type == "udp";
    const bool camera_rtp = sources.camera_type == "rtp";
    return http::Response::json(200, json::sorted_object({
                                         {"camera_rtp", camera_rtp},
                                         {"sim_mode", telemetry_udp || camera_rtp},
                                         {"telemetry_udp", telemetry_udp},
                                     }));
}

}  // namespace brix::api
