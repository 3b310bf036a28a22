#include "services/telemetry/boot_autostart.hpp"

#include <limits>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/database.hpp"
#include "logger/app_logger.hpp"
#include "logger/process_log.hpp"
#include "services/telemetry/telemetry_service.hpp"

namespace brix {
namespace {

// Strict column reads: a NULL or a value of another type is an error, not a default.
std::string text_at(SQLite::Statement& row, int index) {
    const auto column = row.getColumn(index);
    if (!column.isText()) throw std::runtime_error(fmt::format("column {} is not text", column.getName()));
    return column.getString();
}

std::int64_t integer_at(SQLite::Statement& row, int index) {
    const auto column = row.getColumn(index);
    if (!column.isInteger()) throw std::runtime_error(fmt::format("column {} is not an integer", column.getName()));
    return column.getInt64();
}

std::int32_t int32_at(SQLite::Statement& row, int index) {
    const auto value = integer_at(row, index);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error(fmt::format("column {} is out of range", row.getColumnName(index)));
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::expected<StoredTelemetry, std::string> load_stored_telemetry(Database& database) {
    auto db = database.lock();
    try {
        StoredTelemetry stored;
        SQLite::Statement config(*db,
                                 "SELECT enabled, connection_type, serial_port, baud_rate, protocol, udp_bind_port, "
                                 "udp_peer_host, udp_peer_port FROM telemetry_config WHERE id = 1");
        if (!config.executeStep()) return std::unexpected(std::string("no telemetry_config row"));
        auto& c = stored.config;
        c.enabled = integer_at(config, 0) != 0;
        c.connection_type = text_at(config, 1);
        c.serial_port = text_at(config, 2);
        c.baud_rate = int32_at(config, 3);
        c.protocol = text_at(config, 4);
        c.udp_bind_port = int32_at(config, 5);
        if (!config.isColumnNull(6)) c.udp_peer_host = text_at(config, 6);
        if (!config.isColumnNull(7)) c.udp_peer_port = int32_at(config, 7);

        SQLite::Statement endpoints(*db, "SELECT id, name, host, port, protocol, enabled FROM telemetry_endpoints");
        while (endpoints.executeStep()) {
            stored.endpoints.push_back(TelemetryEndpoint{text_at(endpoints, 0), text_at(endpoints, 1),
                                                         text_at(endpoints, 2), int32_at(endpoints, 3),
                                                         text_at(endpoints, 4), integer_at(endpoints, 5) != 0});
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
