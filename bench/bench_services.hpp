// The services the benchmark programs build the real application over: the given database,
// secret and configuration, an application log on that database, and every other service in
// its default state on the real clock. Nothing probes the internet or starts a thread but the
// application log's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_log/app_logger.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/session_token.hpp"
#include "clock/clock.hpp"
#include "db/database.hpp"
#include "services/backup/backup_scheduler.hpp"
#include "services/branding/change_rate_limiter.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/source/rpicam_listing.hpp"
#include "services/dish/dish_status_cache.hpp"
#include "services/network/ddns_times.hpp"
#include "services/network/net_shape_state.hpp"
#include "services/ota/ota_service.hpp"
#include "services/system/alerts/alert_history.hpp"
#include "services/system/alerts/throttle_first_seen.hpp"
#include "services/system/load_history.hpp"
#include "services/system/probes/host_probes.hpp"
#include "services/telemetry/link/udev_port_enumerator.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/vpn/vpn_applier.hpp"

namespace brix::bench {

inline Services services_over(std::shared_ptr<const AppConfig> config, std::shared_ptr<Database> database,
                              std::shared_ptr<app_log::AppLogger> app_log,
                              std::shared_ptr<const JwtSecret> jwt_secret) {
    const Clock& clock = system_clock();
    const auto data_dir = config->data_dir;
    const auto db_path = config->db_path;
    const auto telemetry = std::make_shared<telemetry::TelemetryService>(clock);
    return {
        .clock = clock,
        .paths = Paths::from_env(),
        .config = std::move(config),
        .jwt_secret = std::move(jwt_secret),
        .database = std::move(database),
        .app_log = std::move(app_log),
        .camera = std::make_shared<camera::CameraService>(clock, Paths::from_env()),
        .telemetry = telemetry,
        .ota = std::make_shared<ota::OtaService>(ota::OtaSettings{}, clock, telemetry->cells().arm_state),
        .backups = std::make_shared<backup::BackupScheduler>(data_dir, db_path, backup::BackupSettings{}),
        .alerts = std::make_shared<system::AlertHistory>(),
        .throttle_first_seen = std::make_shared<system::ThrottleFirstSeen>(),
        .load_history = std::make_shared<system::LoadHistory>(),
        .host_probes = std::make_shared<system::HostProbes>(Paths::from_env(), "/proc", clock),
        .net_shape = std::make_shared<network::NetShapeState>(network::NetShapeHelper(Paths::from_env())),
        .ddns_settings = {},
        .ddns_times = std::make_shared<ddns::UpdateTimes>(),
        .vpn = std::make_shared<vpn::VpnApplier>(vpn::VpnHelpers(Paths::from_env()), clock),
        .serial_ports = std::make_shared<telemetry::UdevPortEnumerator>(),
        .internet_probe = std::make_shared<device::InternetProbe>(std::vector<device::ProbeTarget>{}),
        .password_failures = std::make_shared<auth::FailureLimiter>(clock),
        .logo_changes = std::make_shared<branding::ChangeRateLimiter>(clock),
        .rpicam_listing = std::make_shared<camera::RpicamListingCache>(clock),
        .dish_status = std::make_shared<starlink::DishStatusCache>(),
    };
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
