#include "services/telemetry/position_logger.hpp"

#include "clock/clock.hpp"

namespace brix::telemetry {

void run_position_logger([[maybe_unused]] std::shared_ptr<TelemetryService> telemetry,
                         [[maybe_unused]] std::shared_ptr<Database> database, const Clock& clock) {
    for (;;) clock.sleep_for(std::chrono::seconds(1));
}

}  // namespace brix::telemetry
