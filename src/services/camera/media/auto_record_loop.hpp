// Recording while the vehicle is armed: when the stored camera configuration has record_on_arm,
// an arming seen by the telemetry link starts a recording, and the disarming after it stops that
// recording, and only that one: a recording started by hand in between runs on.
//
// AutoRecorder is the one-pass body of the camera-auto-record thread, used by that thread alone.
// It reads the armed state without a lock, takes the database only to load the configuration,
// and holds no lock of its own while the camera records or stops.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/paths.hpp"

namespace brix {
class Clock;
class Database;
namespace telemetry {
struct ArmState;
class TelemetryService;
}  // namespace telemetry
}  // namespace brix

namespace brix::camera {

class CameraService;

class AutoRecorder {
public:
    // The arm-change count as it stands now is the baseline: only a later change acts.
    AutoRecorder(CameraService& camera, const telemetry::ArmState& arm, Database& database, Paths paths);

    // Acts once on an arm change since the last pass, on the armed flag as it reads now.
    void pass();

private:
    CameraService& camera_;
    const telemetry::ArmState& arm_;
    Database& database_;
    const Paths paths_;
    std::uint64_t last_seen_;
    // The file of the recording this loop started, until the disarm after it.
    std::optional<std::string> started_here_;
};

// Body of the camera-auto-record thread: a pass once a second until the stop is requested.
void auto_record_loop(std::shared_ptr<CameraService> camera, std::shared_ptr<telemetry::TelemetryService> telemetry,
                      std::shared_ptr<Database> database, Paths paths, const Clock& clock, std::stop_token stop);

}  // namespace brix::camera
