// The once-a-second track log of the vehicle's position.
#pragma once

#include <memory>
#include <stop_token>

namespace brix {

class Clock;
class Database;

namespace telemetry {

class TelemetryService;

// Body of the telem-logger thread: wakes once a second until the stop is requested. This build
// has no flight-controller link and so no position to store.
void run_position_logger(std::shared_ptr<TelemetryService> telemetry, std::shared_ptr<Database> database,
                         const Clock& clock, std::stop_token stop);

}  // namespace telemetry
}  // namespace brix
