#include "services/camera/auto_record_loop.hpp"

#include "clock/clock.hpp"

namespace brix {

void auto_record_loop([[maybe_unused]] std::shared_ptr<CameraService> camera,
                      [[maybe_unused]] std::shared_ptr<telemetry::TelemetryService> telemetry,
                      [[maybe_unused]] std::shared_ptr<Database> database, const Clock& clock) {
    for (;;) clock.sleep_for(std::chrono::seconds(1));
}

}  // namespace brix
