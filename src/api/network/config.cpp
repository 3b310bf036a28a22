/*
 * Reads and saves the single network record and, after saving an enabled dynamic DNS account,
 * sends an update with it. Secrets leave as a mask, and a client that sends the mask back means
 * "keep what is stored". The save therefore receives the body together with flags for the kept
 * secrets, and the update reads the row again afterwards. A failed update does not undo the save.
 */
#include "api/network/config.hpp"

#include <boost/json/object.hpp>

#include "app_log/app_logger.hpp"
#include "auth/request_identity.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "logger/process_log.hpp"
#include "services/network/ddns_update.hpp"
#include "services/network/network_store.hpp"
#include "text/control_characters.hpp"

namespace brix::api {
namespace {

using network::kPasswordMask;
using network::NetworkConfig;

// An empty stored secret shows as it is; any other as the mask.
boost::json::value masked(const std::optional<std::string>& secret) {
    if (!secret || secret->empty()) return json::nullable(secret);
    return boost::json::value(kPasswordMask);
}

NetworkConfig stored_config(Database& database) {
    auto reader = database.read();
    auto stored = network::load_network_config(*reader);
    if (!stored) throw AppError::database(stored.error());
    return std::move(*stored);
}

}  // namespace

http::Response get_network_config(const http::Request&, const NetworkRoutes& routes) {
    const auto config = stored_config(routes.database);
    // For this provider the username is handled as a secret too, so it is masked here and the mask
    // is accepted for it on saving.
    const bool duckdns = config.ddns_provider == "duckdns";
    return http::Response::json(
        200, json::sorted_object({
                 {"ddns_hostname", json::nullable(config.ddns_hostname)},
                 {"ddns_last_attempt_unix", boost::json::value(routes.ddns_times.last_attempt_unix.load())},
                 {"ddns_last_success_unix", boost::json::value(routes.ddns_times.last_success_unix.load())},
                 {"ddns_password", masked(config.ddns_password)},
                 {"ddns_provider", json::nullable(config.ddns_provider)},
                 {"ddns_username", duckdns ? masked(config.ddns_username) : json::nullable(config.ddns_username)},
                 {"dynamic_dns_enabled", boost::json::value(config.dynamic_dns_enabled)},
                 {"interface", boost::json::value(config.interface)},
             }));
}

http::Response update_network_config(const http::Request& request, const NetworkRoutes& routes) {
    // The body is parsed before the role check, so a malformed one is answered with its own error
    // whoever sends it.
    auto body = http::read_json_record<NetworkConfig>(request, json::UnknownMembers::kIgnore);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    const NetworkConfig& config = *body;
    if (auto error = network::network_config_error(config)) throw AppError::bad_request(std::move(*error));

    // An absent password or the mask keeps the stored one, while an empty string is passed on as a
    // new value. The username is kept only when the provider is duckdns and the mask came back;
    // for other providers the same text counts as a real username.
    const network::KeptSecrets kept{
        .password = !config.ddns_password || *config.ddns_password == kPasswordMask,
        .username = config.ddns_provider == "duckdns" && config.ddns_username == kPasswordMask,
    };
    // The lock handle ends with the initialiser, before stored_config opens its reader below.
    if (auto saved = network::save_network_config(*routes.database.lock(), config, kept); !saved) {
        throw AppError::database(saved.error());
    }
    routes.app_log.log("info", "network", "Network config updated");
    const auto ok = boost::json::object{{"status", "ok"}};
    // With dynamic DNS switched off the request ends here and no provider is contacted.
    if (!config.dynamic_dns_enabled) return http::Response::json(200, ok);

    // The secrets come from the row as saved, so a mask sent back never reaches the provider.
    const auto stored = stored_config(routes.database);
    // The password can come from the row in both cases, since a new one has just been saved there.
    // The username comes from the row only if it was kept.
    const ddns::UpdateRequest update{
        .provider = config.ddns_provider.value_or(""),
        .hostname = config.ddns_hostname.value_or(""),
        .username = (kept.username ? stored.ddns_username : config.ddns_username).value_or(""),
        .password = stored.ddns_password.value_or(""),
    };
    if (auto updated = ddns::update(update, routes.ddns_settings, routes.ddns_times, routes.clock); !updated) {
        static const auto log = log::target("brix_server::api::network");
        // Control characters are removed so that text in the error cannot break or forge log
        // lines; the client gets only the fixed message below.
        log->error("DDNS update failed: {}", text::remove_control_characters(updated.error()));
        return http::Response::json(
            207, boost::json::object{{"message", "Config saved but DDNS update failed"}, {"status", "partial"}});
    }
    return http::Response::json(200, ok);
}

}  // namespace brix::api
