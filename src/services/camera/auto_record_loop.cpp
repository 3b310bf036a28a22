/*
 * Hands run_periodically an empty task with one-second durations; the three shared pointers are
 * held until the loop returns, but nothing is called on them.
 */
#include "services/camera/auto_record_loop.hpp"

#include "clock/periodic.hpp"

namespace brix::camera {

void auto_record_loop([[maybe_unused]] std::shared_ptr<CameraService> camera,
                      [[maybe_unused]] std::shared_ptr<telemetry::TelemetryService> telemetry,
                      [[maybe_unused]] std::shared_ptr<Database> database, const Clock& clock, std::stop_token stop) {
    run_periodically(clock, std::move(stop), {std::chrono::seconds(1), std::chrono::seconds(1)}, [] {});
}

}  // namespace brix::camera
