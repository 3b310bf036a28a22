// The once-a-second track log of the vehicle's position.
#pragma once

#include <memory>

namespace brix {

class Clock;
class Database;

namespace telemetry {

class TelemetryService;

// Body of the telem-logger thread: wakes once a second for the life of the process. This build
// has no flight-controller link and so no position to store.
[[noreturn]] void run_position_logger(std::shared_ptr<TelemetryService> telemetry, std::shared_ptr<Database> database,
                                      const Clock& clock);

}  // namespace telemetry
}  // namespace brix
