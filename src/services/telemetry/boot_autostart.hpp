// Starting telemetry at boot from its stored configuration.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "services/telemetry/telemetry_config.hpp"

namespace brix {

class Database;
namespace app_log {
class AppLogger;
}

namespace telemetry {

class TelemetryService;

struct StoredTelemetry {
    TelemetryConfig config;
    std::vector<TelemetryEndpoint> endpoints;  // every row, enabled or not
};

// The configuration row and every endpoint row, read under one lock; the first unreadable row
// fails the whole read.
std::expected<StoredTelemetry, std::string> load_stored_telemetry(Database& database);

// Starts telemetry when the stored configuration says so; every outcome is logged, none stops
// start-up.
void telemetry_boot_autostart(Database& database, app_log::AppLogger& app_log, TelemetryService& telemetry);

}  // namespace telemetry
}  // namespace brix
