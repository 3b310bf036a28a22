/*
 * Shows the stored VPN configuration and applies changes to it. Reading hides the key behind a
 * mask. A change is parsed, role-checked, normalised and validated here, then handed to
 * vpn::update_config, which reports success or a kind of failure. That kind decides the answer: a
 * pending tunnel is still a 200 with a warning, and the others become errors.
 */
#include "api/vpn/config.hpp"

#include <boost/json/object.hpp>

#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "logger/process_log.hpp"
#include "services/vpn/config_update.hpp"
#include "text/control_characters.hpp"

namespace brix::api {
namespace {

using vpn::kKeyMask;
using vpn::VpnConfig;

const auto& logger() {
    // Made once, on first use, and kept for the life of the process, so returning a reference to
    // it is valid.
    static const auto log = log::target("brix_server::api::vpn");
    return log;
}

}  // namespace

http::Response get_vpn_config(const http::Request&, const VpnRoutes& routes) {
    const auto config = vpn::stored_config(routes.database);
    // Three cases stay distinct for the client: a non-empty key shows as the mask, an empty one as
    // an empty string, and an absent one as null.
    const auto& key = config.tailscale_auth_key;
    // The record's member order.
    return http::Response::json(
        200, boost::json::object{
                 {"vpn_type", json::nullable(config.vpn_type)},
                 {"enabled", config.enabled},
                 {"zerotier_network_id", json::nullable(config.zerotier_network_id)},
                 {"tailscale_auth_key", key && !key->empty() ? boost::json::value(kKeyMask) : json::nullable(key)},
             });
}

http::Response update_vpn_config(const http::Request& request, const VpnRoutes& routes) {
    auto body = http::read_json_record<VpnConfig>(request, json::UnknownMembers::kIgnore);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    // Validation runs on the normalised values, the same ones that are passed on for storing.
    auto config = vpn::normalised(std::move(*body));
    if (auto error = vpn::vpn_config_error(config)) throw AppError::bad_request(std::move(*error));

    const auto updated = vpn::update_config(std::move(config), routes.database, routes.app_log, routes.applier);
    boost::json::value warning = nullptr;
    if (!updated) {
        const auto& failure = updated.error().text;
        // The texts for a timeout and for a refused key both say that the configuration was saved,
        // so a client must not take these errors as a rollback.
        switch (updated.error().kind) {
            case vpn::UpdateFailureKind::kPending:
                warning = "VPN settings saved, but the tunnel could not be started yet: " + failure;
                break;
            case vpn::UpdateFailureKind::kNotInstalled:
                throw AppError::bad_request(failure);
            case vpn::UpdateFailureKind::kTimedOut:
                throw AppError::service_unavailable(
                    "Config saved but VPN connection timed out (is the network reachable?): " + failure);
            case vpn::UpdateFailureKind::kRefused:
                throw AppError::bad_request("Config saved but VPN authentication failed (check your auth key): " +
                                            failure);
            case vpn::UpdateFailureKind::kFailed:
                // The detail goes to the process log, stripped of control characters so that it
                // cannot break up log lines; the client gets a general text.
                logger()->error("VPN configuration failed: {}", text::remove_control_characters(failure));
                throw AppError::internal("VPN configuration failed");
        }
    }
    return http::Response::json(200, json::sorted_object({
                                         {"apply_status", updated ? "applied" : "pending"},
                                         {"status", "ok"},
                                         {"warning", std::move(warning)},
                                     }));
}

}  // namespace brix::api
