/*
 * Reads and changes the telemetry configuration and starts or stops the service. An update goes
 * through parsing, the role check and validation, is saved, and is then applied to the running
 * service; a manual start uses the stored record instead. Both take the service's configuration
 * hold before touching that record and keep it until they return. Failures are thrown as AppError,
 * so the log line at the end of each changing handler marks a success.
 */
#include "api/telemetry/control.hpp"

#include <array>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "app_log/app_logger.hpp"
#include "auth/request_identity.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "services/telemetry/boot_autostart.hpp"
#include "services/telemetry/config_validation.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/telemetry_store.hpp"

namespace brix::api {

// The configuration's JSON form as a request body: every key required but the UDP peer, which
// may be absent or null, and the bind port, which defaults to the usual 14560.
struct TelemetryConfigBody {
    // Names the members that may be missing from the body although they are not optional types;
    // such a member keeps its initialiser, here 14560.
    static constexpr std::array<std::string_view, 1> kDefaultedMembers{"udp_bind_port"};

    bool enabled = false;
    std::string connection_type;
    std::string serial_port;
    std::int32_t baud_rate = 0;
    std::string protocol;
    std::int32_t udp_bind_port = 14560;
    std::optional<std::string> udp_peer_host;
    std::optional<std::int32_t> udp_peer_port;
};
// A member left out of this list is invisible to Boost.Describe, so a new setting must be added
// here, in config_from and in config_json.
BOOST_DESCRIBE_STRUCT(TelemetryConfigBody, (),
                      (enabled, connection_type, serial_port, baud_rate, protocol, udp_bind_port, udp_peer_host,
                       udp_peer_port))

namespace {

constexpr std::string_view kSource = "telemetry";

// Takes the body by value so that its strings can be moved into the configuration instead of
// copied.
telemetry::TelemetryConfig config_from(TelemetryConfigBody body) {
    return telemetry::TelemetryConfig{
        .enabled = body.enabled,
        .connection_type = std::move(body.connection_type),
        .serial_port = std::move(body.serial_port),
        .baud_rate = body.baud_rate,
        .protocol = std::move(body.protocol),
        .udp_bind_port = body.udp_bind_port,
        .udp_peer_host = std::move(body.udp_peer_host),
        .udp_peer_port = body.udp_peer_port,
    };
}

boost::json::value optional_json(const auto& value) {
    if (!value) return nullptr;
    return boost::json::value(*value);
}

// The stored record in its field order.
boost::json::object config_json(const telemetry::TelemetryConfig& config) {
    // A boost::json::object keeps insertion order, so the order of this list is the order of the
    // keys in the answer.
    return {
        {"enabled", config.enabled},
        {"connection_type", config.connection_type},
        {"serial_port", config.serial_port},
        {"baud_rate", config.baud_rate},
        {"protocol", config.protocol},
        {"udp_bind_port", config.udp_bind_port},
        {"udp_peer_host", optional_json(config.udp_peer_host)},
        {"udp_peer_port", optional_json(config.udp_peer_port)},
    };
}

// Unwraps a store result, turning its error text into a database AppError, so callers can go on
// with the plain value.
template <class T>
T stored_or_throw(std::expected<T, std::string> result) {
    if (!result) throw AppError::database(result.error());
    return std::move(*result);
}

http::Response status_answer(std::string_view status) {
    return http::Response::json(200, boost::json::object{{"status", status}});
}

}  // namespace

// No role is checked here, unlike in the handlers that change something.
http::Response get_telemetry_config(const http::Request&, const TelemetryRoutes& routes) {
    const auto config = stored_or_throw(telemetry::load_config(*routes.database.lock()));
    return http::Response::json(200, config_json(config));
}

http::Response update_telemetry_config(const http::Request& request, const TelemetryRoutes& routes) {
    auto body = http::read_json_record<TelemetryConfigBody>(request);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    const auto config = config_from(std::move(*body));
    // Validation comes before the hold and the save, so a refused configuration leaves both the
    // stored record and the running service as they were.
    if (auto valid = telemetry::validate_config(config); !valid) throw AppError::bad_request(valid.error());

    // The hold must span both the save and the start or stop below, so that the service ends up
    // running what was stored last.
    const auto held = routes.telemetry.hold_configuration();
    // The lambda, called at once, limits the life of the database lock: saving and loading the
    // endpoints share one connection, which is released before the service is started.
    const auto endpoints = [&] {
        const auto connection = routes.database.lock();
        if (auto saved = telemetry::save_config(*connection, config); !saved) {
            throw AppError::database(saved.error());
        }
        return stored_or_throw(telemetry::load_endpoints(*connection));
    }();
    // A failed start does not undo the save, as its message says. When telemetry is disabled, the
    // result of stopping is ignored, so the update still answers "ok".
    if (config.enabled) {
        if (auto started = routes.telemetry.start(config, endpoints); !started) {
            throw AppError::internal("Config saved but telemetry failed: " + started.error());
        }
    } else {
        (void)routes.telemetry.stop();
    }
    routes.app_log.log("info", kSource, "Telemetry config updated");
    return status_answer("ok");
}

http::Response start_telemetry(const http::Request& request, const TelemetryRoutes& routes) {
    auth::require_admin(request);
    const auto held = routes.telemetry.hold_configuration();
    // The stored configuration is passed on without a look at its enabled flag, and that flag is
    // not changed by a manual start.
    const auto stored = stored_or_throw(telemetry::load_stored_telemetry(routes.database));
    if (auto started = routes.telemetry.start(stored.config, stored.endpoints); !started) {
        throw AppError::internal("Telemetry start failed: " + started.error());
    }
    routes.app_log.log("info", kSource, "Telemetry started");
    return status_answer("started");
}

http::Response stop_telemetry(const http::Request& request, const TelemetryRoutes& routes) {
    auth::require_admin(request);
    // Stopping leaves the stored record alone: a configuration saved as enabled still says so
    // afterwards.
    if (auto stopped = routes.telemetry.stop(); !stopped) {
        throw AppError::internal("Telemetry stop failed: " + stopped.error());
    }
    routes.app_log.log("info", kSource, "Telemetry stopped");
    return status_answer("stopped");
}

}  // namespace brix::api
