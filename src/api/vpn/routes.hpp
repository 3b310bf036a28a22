// What the VPN route family takes from the services. The handlers are declared beside it, one
// header per route group.
#pragma once

namespace brix {
class Database;
namespace app_log {
class AppLogger;
}
namespace vpn {
class StatusPass;
class VpnApplier;
}  // namespace vpn
}  // namespace brix

namespace brix::api {

struct VpnRoutes {
    // The VPN configuration row.
    Database& database;
    app_log::AppLogger& app_log;
    // Runs applies one at a time.
    vpn::VpnApplier& applier;
    // The status helpers' shared run.
    vpn::StatusPass& status;
};

}  // namespace brix::api
