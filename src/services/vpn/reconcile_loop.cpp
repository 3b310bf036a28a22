#include "services/vpn/reconcile_loop.hpp"

#include "clock/clock.hpp"

namespace brix::vpn {

void reconcile_loop([[maybe_unused]] std::shared_ptr<Database> database,
                    [[maybe_unused]] std::shared_ptr<log::AppLogger> app_log, const Clock& clock) {
    clock.sleep_for(std::chrono::seconds(15));
    for (;;) clock.sleep_for(std::chrono::seconds(300));
}

}  // namespace brix::vpn
