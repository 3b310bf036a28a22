// Keeping the configured VPN overlay joined.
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

// Body of the vpn-reconciler thread: waits 15 s, then wakes every 300 s until the stop is
// requested. This build has no VPN helpers, so there is nothing to re-apply on a wake.
void reconcile_loop(std::shared_ptr<Database> database, std::shared_ptr<app_log::AppLogger> app_log, const Clock& clock,
                    std::stop_token stop);

}  // namespace vpn
}  // namespace brix
