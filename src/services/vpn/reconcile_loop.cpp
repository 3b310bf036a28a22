#include "services/vpn/reconcile_loop.hpp"

#include "clock/periodic.hpp"

namespace brix::vpn {

void reconcile_loop([[maybe_unused]] std::shared_ptr<Database> database,
                    [[maybe_unused]] std::shared_ptr<app_log::AppLogger> app_log, const Clock& clock,
                    std::stop_token stop) {
    run_periodically(clock, std::move(stop), {std::chrono::seconds(15), std::chrono::seconds(300)}, [] {});
}

}  // namespace brix::vpn
