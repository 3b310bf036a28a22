// Keeping the configured VPN overlay up: every 300 s (the first time 15 s after start-up) the
// stored configuration is read afresh, and an enabled overlay whose daemon is not active, or
// whose ZeroTier network is not joined, is applied again.
#pragma once

#include <memory>
#include <stop_token>

namespace brix {

class Clock;
class Database;
namespace app_log {
class AppLogger;
}

namespace vpn {

class VpnApplier;

// One pass: reads the configuration, checks it, re-applies it when it is down.
void reconcile_pass(Database& database, app_log::AppLogger& app_log, VpnApplier& applier);

// Body of the vpn-reconciler thread: waits 15 s, then runs a pass every 300 s until stopped.
void reconcile_loop(std::shared_ptr<Database> database, std::shared_ptr<app_log::AppLogger> app_log,
                    std::shared_ptr<VpnApplier> applier, const Clock& clock, std::stop_token stop);

}  // namespace vpn
}  // namespace brix
