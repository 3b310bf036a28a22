#include "services/telemetry/boot_autostart.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/database.hpp"
#include "db/strict_columns.hpp"
#include "logger/app_logger.hpp"
#include "logger/process_log.hpp"
#include "services/telemetry/telemetry_service.hpp"

namespace brix {
std::expected<StoredTelemetry, std::string> load_stored_telemetry(Database& database) {
    auto db = database.lock();
    try {
        StoredTelemetry stored;
        SQLite::Statement config(*db,
                                 "SELECT enabled, connection_type, serial_port, baud_rate, protocol, udp_bind_port, "
                                 "udp_peer_host, udp_peer_port FROM telemetry_config WHERE id = 1");
        if (!config.executeStep()) return std::unexpected(std::string("no telemetry_config row"));
        auto& c = stored.config;
        c.enabled = db::integer_at(config, 0) != 0;
        c.connection_type = db::text_at(config, 1);
        c.serial_port = db::text_at(config, 2);
        c.baud_rate = db::int32_at(config, 3);
        c.protocol = db::text_at(config, 4);
        c.udp_bind_port = db::int32_at(config, 5);
        if (!config.isColumnNull(6)) c.udp_peer_host = db::text_at(config, 6);
        if (!config.isColumnNull(7)) c.udp_peer_port = db::int32_at(config, 7);

        SQLite::Statement endpoints(*db, "SELECT id, name, host, port, protocol, enabled FROM telemetry_endpoints");
        while (endpoints.executeStep()) {
            stored.endpoints.push_back(TelemetryEndpoint{db::text_at(endpoints, 0), db::text_at(endpoints, 1),
                                                         db::text_at(endpoints, 2), db::int32_at(endpoints, 3),
                                                         db::text_at(endpoints, 4), db::integer_at(endpoints, 5) != 0});
        }
        return stored;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

void telemetry_boot_autostart(Database& database, log::AppLogger& app_log, TelemetryService& telemetry) {
    const auto log = log::target("brix_server");
    auto stored = load_stored_telemetry(database);
    if (!stored) {
        log->warn("telemetry: failed to load startup config: {}", stored.error());
        app_log.log("warn", "telemetry", "Failed to load telemetry startup config: " + stored.error());
        return;
    }
    if (!stored->config.enabled) {
        log->info("telemetry: persisted config is disabled; not auto-starting");
        return;
    }
    if (auto started = telemetry.start(stored->config, std::move(stored->endpoints)); started) {
        log->info("telemetry: auto-started from persisted config");
        app_log.log("info", "telemetry", "Telemetry auto-started at boot");
    } else {
        log->warn("telemetry: boot auto-start failed: {}", started.error());
        app_log.log("warn", "telemetry", "Telemetry boot auto-start failed: " + started.error());
    }
}

}  // namespace brix
