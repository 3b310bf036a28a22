// What the network route family takes from the services. The handlers are declared beside it,
// one header per route group.
#pragma once

#include "services/network/wifi_helper.hpp"

namespace brix {
class Clock;
class Database;
namespace app_log {
class AppLogger;
}
namespace auth {
class FailureLimiter;
}
namespace ddns {
struct DdnsSettings;
struct UpdateTimes;
}  // namespace ddns
namespace network {
class NetShapeState;
}
}  // namespace brix

namespace brix::api {

struct NetworkRoutes {
    // The network configuration row; the simulator's audit rows.
    Database& database;
    app_log::AppLogger& app_log;
    const Clock& clock;
    // Where dynamic DNS updates go, and when the last ones happened.
    const ddns::DdnsSettings& ddns_settings;
    ddns::UpdateTimes& ddns_times;
    // Every Wi-Fi answer comes from a run of this helper.
    network::WifiHelper wifi;
    // The impairment in force, and the helper that applies and clears it.
    network::NetShapeState& net_shape;
    // Holds the simulator's per-client count of applies and clears.
    auth::FailureLimiter& failures;
};

}  // namespace brix::api
