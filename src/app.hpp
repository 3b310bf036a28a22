// The long-lived services and their one builder, which main, the tests and the benchmarks share;
// and the HTTP application: the layers in the order a request meets them, the route table and
// the two file services, in one place. Each route family receives only the part of the services
// it uses, as the struct of references its api/<family>.hpp declares.
#pragma once

#include <memory>
#include <optional>

#include "config/app_config.hpp"
#include "config/jwt_secret.hpp"
#include "device/internet_probe.hpp"
#include "http/application.hpp"
#include "middleware/trusted_networks.hpp"
#include "platform/paths.hpp"
#include "services/backup/backup_scheduler.hpp"
#include "services/network/ddns_settings.hpp"
#include "services/ota/ota_settings.hpp"
#include "services/telemetry/link/serial_port_search.hpp"

namespace brix {

class Clock;
class Database;
namespace api {
struct SystemRoutes;
}
namespace app_log {
class AppLogger;
}
namespace auth {
class AccountFailureBudget;
class FailureLimiter;
class PasswordChecks;
class SessionSockets;
}  // namespace auth
namespace backup {
class BackupScheduler;
}
namespace branding {
class ChangeRateLimiter;
}
namespace camera {
class CameraService;
class RpicamListingPass;
}  // namespace camera
namespace ddns {
struct UpdateTimes;
}
namespace network {
class NetShapeState;
}
namespace ota {
class OtaService;
}
namespace starlink {
class DishStatusCache;
}
namespace system {
class AlertHistory;
class HostProbes;
class LoadHistory;
class ReportPasses;
class ThrottleFirstSeen;
}  // namespace system
namespace vpn {
class StatusPass;
class VpnApplier;
}  // namespace vpn
namespace telemetry {
class FlightCache;
class SerialPortEnumerator;
class TelemetryService;
}  // namespace telemetry

// The long-lived services, built once by build_services (in main, and by each test fixture and
// benchmark) and shared with the application and the background threads. Every member is set;
// the services outlive the application built over them. A new member goes here and into
// build_services, in this order.
struct Services {
    const Clock& clock;
    // The device's fixed paths, under ZUB_SYSROOT when it is set.
    Paths paths;
    std::shared_ptr<const AppConfig> config;
    std::shared_ptr<const JwtSecret> jwt_secret;
    std::shared_ptr<Database> database;
    std::shared_ptr<app_log::AppLogger> app_log;
    std::shared_ptr<camera::CameraService> camera;
    std::shared_ptr<telemetry::TelemetryService> telemetry;
    // The flights of the track log, kept between listings and across starts.
    std::shared_ptr<telemetry::FlightCache> flights;
    std::shared_ptr<ota::OtaService> ota;
    std::shared_ptr<backup::BackupScheduler> backups;
    std::shared_ptr<system::AlertHistory> alerts;
    // When the alerts first saw each throttling bit.
    std::shared_ptr<system::ThrottleFirstSeen> throttle_first_seen;
    std::shared_ptr<system::LoadHistory> load_history;
    // The device probes the system routes share.
    std::shared_ptr<system::HostProbes> host_probes;
    std::shared_ptr<network::NetShapeState> net_shape;
    // Where dynamic DNS updates go (the providers' own hosts unless a test points them at a local
    // server), and when the last ones happened.
    ddns::DdnsSettings ddns_settings;
    std::shared_ptr<ddns::UpdateTimes> ddns_times;
    // Runs VPN applies one at a time, for the configuration route and the reconciler.
    std::shared_ptr<vpn::VpnApplier> vpn;
    // The system's serial devices, for the port list.
    std::shared_ptr<const telemetry::SerialPortEnumerator> serial_ports;
    // How the onboarding status looks for the internet: start-up probes the public resolvers;
    // tests probe nothing (unreachable) or loopback.
    std::shared_ptr<device::InternetProbe> internet_probe;
    // The process-wide failure table: failed password checks (sign-in, password change,
    // two-factor disable) and the costly actions of other routes, each under its own key prefix.
    std::shared_ptr<auth::FailureLimiter> password_failures;
    // The WebSockets open under each user's sessions, closed when those end.
    std::shared_ptr<auth::SessionSockets> session_sockets;
    // Wrong passwords per account from all addresses together, beside the per-address counts.
    std::shared_ptr<auth::AccountFailureBudget> account_failures;
    // The sign-ins' password checks and their threads.
    std::shared_ptr<auth::PasswordChecks> password_checks;
    // Logo uploads and resets per client.
    std::shared_ptr<branding::ChangeRateLimiter> logo_changes;
    // The CSI camera listing the camera page reads.
    std::shared_ptr<camera::RpicamListingPass> rpicam_listing;
    // The last satellite-dish status answer, for the status route and the system alerts.
    std::shared_ptr<starlink::DishStatusCache> dish_status;
    // The VPN status route's shared run of its helpers.
    std::shared_ptr<vpn::StatusPass> vpn_status;
    // The shared runs of the alerts, the setup checklist and the support bundle. Last, so that
    // their threads stop before the services they read go.
    std::shared_ptr<system::ReportPasses> report_passes;
};

// What a test or a benchmark puts in place of the device's own parts; each one left empty is
// the production part.
struct ServiceOverrides {
    // Production: from the environment.
    std::optional<ota::OtaSettings> ota_settings;
    std::optional<backup::BackupSettings> backup_settings;
    // The serial devices the port list sees; production: udev's.
    std::shared_ptr<const telemetry::SerialPortEnumerator> serial_ports;
    // Where the telemetry link looks for a serial device; production: the device paths and the
    // serial devices above.
    std::optional<telemetry::SerialSystem> serial_search;
    // What the onboarding status probes; production: the public resolvers.
    std::optional<std::vector<device::ProbeTarget>> internet_probe_targets;
};

// Every service over an open database and its application log (main opens both first: the
// start-up steps before need them). Starts no thread but what the parts start themselves.
Services build_services(const Clock& clock, Paths paths, std::shared_ptr<const AppConfig> config,
                        std::shared_ptr<Database> database, std::shared_ptr<app_log::AppLogger> app_log,
                        ServiceOverrides overrides = {});

// trusted_networks: the peers that get a viewer session without a token; nothing means the
// list from ZUB_TRUST_LOCAL_CIDR (tests hand in their own, as the variable is read once).
// The system routes' part of the services.
api::SystemRoutes system_routes(const Services& services);

std::shared_ptr<http::Application> build_app(
    const Services& services, std::optional<middleware::TrustedNetworks> trusted_networks = std::nullopt);

}  // namespace brix
