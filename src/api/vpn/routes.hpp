// What the VPN route family takes from the services. The handlers are declared beside it, one
// header per route group.
#pragma once

namespace brix {
class Database;
namespace app_log {
class AppLogger;
}
namespace vpn {
class VpnApplier;
}
}  // namespace brix

namespace brix::api {

struct VpnRoutes {
    // The VPN configuration row.
    Database& database;
    app_log::AppLogger& app_log;
    // Runs applies one at a time, and the helpers the status asks.
    vpn::VpnApplier& applier;
};

}  // namespace brix::api
