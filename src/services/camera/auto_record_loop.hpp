// Recording while the vehicle is armed.
#pragma once

#include <memory>

namespace brix {

class CameraService;
class Clock;
class Database;
namespace telemetry {
class TelemetryService;
}

// Body of the camera-auto-record thread: looks at the armed state once a second for the life of
// the process. This build has neither recordings nor a flight-controller link that reports an
// armed state, so a look never starts or stops anything.
[[noreturn]] void auto_record_loop(std::shared_ptr<CameraService> camera, std::shared_ptr<telemetry::TelemetryService> telemetry,
                                   std::shared_ptr<Database> database, const Clock& clock);

}  // namespace brix
