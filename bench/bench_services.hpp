// The services the benchmark programs build the real application over: the given configuration
// (its session secret included), database and application log, and every other service in its
// default state on the real clock. Nothing probes the internet or starts a thread but the
// application log's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_log/app_logger.hpp"
#include "auth/session_token.hpp"
#include "clock/clock.hpp"
#include "db/database.hpp"

namespace brix::bench {

inline Services services_over(std::shared_ptr<const AppConfig> config, std::shared_ptr<Database> database,
                              std::shared_ptr<app_log::AppLogger> app_log) {
    return build_services(system_clock(), Paths::from_env(), std::move(config), std::move(database), std::move(app_log),
                          {.ota_settings = ota::OtaSettings{},
                           .backup_settings = backup::BackupSettings{},
                           .serial_ports = nullptr,
                           .serial_search = telemetry::SerialSystem{},
                           .internet_probe_targets = std::vector<device::ProbeTarget>{}});
}

// The default administrator's claims for a full session, as the benchmarks' clients present them.
inline auth::Claims admin_claims() {
    return {
        .sub = "default-admin",
        .username = "admin",
        .role = "admin",
        .exp = unix_seconds(system_clock().system_now()) + auth::kSessionLifetimeSecs,
    };
}

}  // namespace brix::bench
