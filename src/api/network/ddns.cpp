/*
 * Loads the stored account, checks that it is complete enough and runs one update in the calling
 * thread. Incomplete settings are the caller's error and give a bad request, while a failed update
 * is an internal error, unlike the partial success that saving the configuration reports.
 */
#include "api/network/ddns.hpp"

#include <boost/json/object.hpp>

#include "app_log/app_logger.hpp"
#include "auth/request_identity.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "services/network/ddns_update.hpp"
#include "services/network/network_store.hpp"

namespace brix::api {

http::Response trigger_ddns_update(const http::Request& request, const NetworkRoutes& routes) {
    auth::require_admin(request);
    // The lambda limits the reader to the load, so it is released before the update starts.
    const auto stored = [&] {
        auto reader = routes.database.read();
        return network::load_network_config(*reader);
    }();
    // A record that could not be read gets the same answer as one that is switched off.
    if (!stored || !stored->dynamic_dns_enabled) throw AppError::bad_request("DDNS is not configured or not enabled");
    if (!stored->ddns_provider) throw AppError::bad_request("DDNS provider not set");
    if (!stored->ddns_hostname) throw AppError::bad_request("DDNS hostname not set");
    if (!stored->ddns_username) throw AppError::bad_request("DDNS username not set");

    // Only the password may be missing; it is then sent as an empty string.
    const ddns::UpdateRequest update{.provider = *stored->ddns_provider,
                                     .hostname = *stored->ddns_hostname,
                                     .username = *stored->ddns_username,
                                     .password = stored->ddns_password.value_or("")};
    auto result = ddns::update(update, routes.ddns_settings, routes.ddns_times, routes.clock);
    if (!result) throw AppError::internal(std::move(result.error()));
    routes.app_log.log("info", "network", "DDNS update triggered");
    return http::Response::json(200, boost::json::object{{"result", std::move(*result)}, {"status", "ok"}});
}

}  // namespace brix::api
