/*
 * Brings telemetry up at boot: the stored link row and the endpoint rows are read from the
 * database and, when the link row is enabled, handed to the telemetry service to start. A failed
 * read or a failed start goes to both the process log and the application log and no further,
 * since the boot function returns nothing.
 */
#include "services/telemetry/boot_autostart.hpp"

#include "app_log/app_logger.hpp"
#include "db/database.hpp"
#include "logger/process_log.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/telemetry_store.hpp"

namespace brix::telemetry {

std::expected<StoredTelemetry, std::string> load_stored_telemetry(Database& database) {
    // db holds the lock across both reads and gives it up on return, so telemetry is started
    // without it.
    auto db = database.lock();
    auto config = load_config(*db);
    if (!config) return std::unexpected(config.error());
    auto endpoints = load_endpoints(*db);
    if (!endpoints) return std::unexpected(endpoints.error());
    return StoredTelemetry{std::move(*config), std::move(*endpoints)};
}

void telemetry_boot_autostart(Database& database, app_log::AppLogger& app_log, TelemetryService& telemetry) {
    const auto log = log::target("brix_server");
    auto stored = load_stored_telemetry(database);
    if (!stored) {
        log->warn("telemetry: failed to load startup config: {}", stored.error());
        app_log.log("warn", "telemetry", "Failed to load telemetry startup config: " + stored.error());
        return;
    }
    // Disabled is a normal outcome, so it goes to the process log alone.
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

}  // namespace brix::telemetry
