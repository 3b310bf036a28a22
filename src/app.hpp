// The HTTP application: the layers in the order a request meets them, the shared state the
// handlers take their services from, the route table and the two file services, in one place.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "config/app_config.hpp"
#include "config/jwt_secret.hpp"
#include "http/application.hpp"
#include "middleware/trusted_networks.hpp"
#include "platform/internet_probe.hpp"
#include "platform/paths.hpp"

namespace brix {

class AlertHistory;
class BackupScheduler;
class CameraService;
class Database;
class LoadHistory;
class NetShapeState;
class OtaService;
namespace log {
class AppLogger;
}
namespace telemetry {
class SerialPortEnumerator;
class TelemetryService;
}

// The long-lived services start-up built, shared with every handler that asks for them; in the
// order they are registered.
struct AppState {
    std::shared_ptr<Database> database{};
    std::shared_ptr<log::AppLogger> app_log{};
    std::shared_ptr<CameraService> camera{};
    std::shared_ptr<telemetry::TelemetryService> telemetry{};
    std::shared_ptr<const JwtSecret> jwt_secret{};
    std::shared_ptr<const AppConfig> config{};
    std::shared_ptr<OtaService> ota{};
    std::shared_ptr<BackupScheduler> backups{};
    std::shared_ptr<AlertHistory> alerts{};
    std::shared_ptr<LoadHistory> load_history{};
    std::shared_ptr<NetShapeState> net_shape{};
    // The device's fixed paths, under ZUB_SYSROOT when it is set.
    Paths paths{};
    // The system's serial devices, for the port list.
    std::shared_ptr<const telemetry::SerialPortEnumerator> serial_ports{};
    // How the onboarding status looks for the internet. Start-up probes the public resolvers;
    // without a probe the internet counts as unreachable, so tests stay on loopback.
    std::shared_ptr<onboarding::InternetProbe> internet_probe{};
};

// trusted_networks: the peers that get a viewer session without a token; nothing means the
// list from ZUB_TRUST_LOCAL_CIDR (tests hand in their own, as the variable is read once).
std::shared_ptr<http::Application> build_app(
    const AppState& state, std::optional<middleware::TrustedNetworks> trusted_networks = std::nullopt);

}  // namespace brix
