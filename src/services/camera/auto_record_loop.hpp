// Recording while the vehicle is armed.
#pragma once

#include <memory>
#include <stop_token>

namespace brix {
class Clock;
class Database;
namespace telemetry {
class TelemetryService;
}
}  // namespace brix::camera

namespace brix::camera {

class CameraService;

// Body of the camera-auto-record thread: looks at the armed state once a second until the stop
// is requested. This build has neither recordings nor a flight-controller link that reports an
// armed state, so a look never starts or stops anything.
void auto_record_loop(std::shared_ptr<CameraService> camera, std::shared_ptr<telemetry::TelemetryService> telemetry,
                      std::shared_ptr<Database> database, const Clock& clock, std::stop_token stop);

}  // namespace brix::camera
