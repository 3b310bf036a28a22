/*
 * Keeps the calling thread on a one-second cycle through run_periodically, with an empty action,
 * so neither the service nor the database is touched.
 */
#include "services/telemetry/position_logger.hpp"

#include "clock/periodic.hpp"

namespace brix::telemetry {

void run_position_logger([[maybe_unused]] std::shared_ptr<TelemetryService> telemetry,
                         [[maybe_unused]] std::shared_ptr<Database> database, const Clock& clock,
                         std::stop_token stop) {
    run_periodically(clock, std::move(stop), {std::chrono::seconds(1), std::chrono::seconds(1)}, [] {});
}

}  // namespace brix::telemetry
