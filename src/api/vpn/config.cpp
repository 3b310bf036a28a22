#include "api/vpn/config.hpp"

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "app_log/app_logger.hpp"
#include "auth/request_identity.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "logger/process_log.hpp"
#include "services/vpn/vpn_applier.hpp"
#include "services/vpn/vpn_store.hpp"
#include "text/control_characters.hpp"
#include "text/strings.hpp"

namespace brix::api {
namespace {

using vpn::kKeyMask;
using vpn::VpnConfig;

const auto& logger() {
    static const auto log = log::target("brix_server::api::vpn");
    return log;
}

VpnConfig stored_or_throw(std::expected<VpnConfig, std::string> stored) {
    if (!stored) throw AppError::database(stored.error());
    return std::move(*stored);
}

}  // namespace

http::Response get_vpn_config(const http::Request&, const VpnRoutes& routes) {
    const auto config = stored_or_throw(vpn::load_vpn_config(*routes.database.lock()));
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
    auto config = vpn::normalised(std::move(*body));
    if (auto error = vpn::vpn_config_error(config)) throw AppError::bad_request(std::move(*error));

    const auto& key = config.tailscale_auth_key;
    const bool new_key = key && !key->empty() && *key != kKeyMask;
    // A key is only ever kept for Tailscale: saving another type clears it.
    const bool scrub = config.vpn_type != "tailscale";
    if (scrub) config.tailscale_auth_key.reset();
    const auto [had_key, stored] = [&] {
        const auto connection = routes.database.lock();
        const bool before = stored_or_throw(vpn::load_vpn_config(*connection)).tailscale_auth_key.has_value();
        if (auto saved = vpn::save_vpn_config(*connection, config,
                                              new_key || scrub ? vpn::KeySave::kWrite : vpn::KeySave::kKeepStored);
            !saved) {
            throw AppError::database(saved.error());
        }
        return std::pair{before, stored_or_throw(vpn::load_vpn_config(*connection))};
    }();
    if (scrub && had_key) {
        routes.app_log.log("info", "vpn", "Tailscale auth key scrubbed from DB: VPN type is no longer tailscale");
    }

    const auto applied = routes.applier.apply(stored);
    boost::json::value warning = nullptr;
    if (!applied) {
        const auto& failure = applied.error();
        if (stored.vpn_type == "zerotier") {
            logger()->warn("VPN config saved but apply failed: {}", text::remove_control_characters(failure));
            routes.app_log.log("warn", "vpn", "VPN config saved but apply failed: " + failure);
            warning = "VPN settings saved, but the tunnel could not be started yet: " + failure;
        } else {
            const auto lowered = text::ascii_lower(failure);
            if (lowered.find("timed out") != std::string::npos || lowered.find("timeout") != std::string::npos) {
                throw AppError::service_unavailable(
                    "Config saved but VPN connection timed out (is the network reachable?): " + failure);
            }
            if (lowered.find("auth") != std::string::npos || lowered.find("key") != std::string::npos) {
                throw AppError::bad_request("Config saved but VPN authentication failed (check your auth key): " +
                                            failure);
            }
            logger()->error("VPN configuration failed: {}", text::remove_control_characters(failure));
            throw AppError::internal("VPN configuration failed");
        }
    } else if (stored.vpn_type == "tailscale" && stored.enabled && new_key) {
        if (vpn::clear_auth_key(*routes.database.lock())) {
            routes.app_log.log("info", "vpn", "Tailscale auth key scrubbed from DB after successful enrolment");
        }
    }
    const bool pending = !applied;
    routes.app_log.log("info", "vpn", pending ? "VPN config updated; apply pending" : "VPN config updated");
    return http::Response::json(200, json::sorted_object({
                                         {"apply_status", pending ? "pending" : "applied"},
                                         {"status", "ok"},
                                         {"warning", std::move(warning)},
                                     }));
}

}  // namespace brix::api
