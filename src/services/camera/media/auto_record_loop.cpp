/*
 * Polls the arm-change counter once a second and turns a change into at most one start or stop of
 * the camera recording. The loop owns a single recorder fed from the telemetry's arm state; each
 * pass compares the counter with the last value it handled, loads the stored configuration and
 * only then acts. The file name returned by a successful start ties a later disarm to that
 * recording.
 */
#include "services/camera/media/auto_record_loop.hpp"

#include "clock/periodic.hpp"
#include "db/database.hpp"
#include "device/arch.hpp"
#include "logger/process_log.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/camera_store.hpp"
#include "services/telemetry/telemetry_service.hpp"

namespace brix::camera {
namespace {

const std::shared_ptr<spdlog::logger>& loop_log() {
    static const auto logger = log::target("brix_server");
    return logger;
}

}  // namespace

AutoRecorder::AutoRecorder(CameraService& camera, const telemetry::ArmState& arm, Database& database, Paths paths)
    : camera_(camera), arm_(arm), database_(database), paths_(std::move(paths)), last_seen_(arm.arm_changes.load()) {}

void AutoRecorder::pass() {
    // The counter is read before the flag, so a change landing between the two loads is still seen
    // as new by the next pass. An arm and a disarm within one second are handled as one change,
    // with the flag as it ended up.
    const auto changes = arm_.arm_changes.load();
    if (changes == last_seen_) return;
    const bool armed = arm_.armed.load();
    const auto arch = device::platform_arch(paths_);  // read before taking the database
    const auto config = load_camera_config(*database_.lock(), arch);
    // The change counts as handled from here on, so a start that fails is not tried again until
    // the next arm change.
    last_seen_ = changes;
    if (!config || !config->record_on_arm) return;
    if (armed) {
        if (camera_.recording()) return;
        loop_log()->info("auto-record: FC armed, starting recording");
        if (auto started = camera_.start_recording(*config); started) {
            started_here_ = *started;
        } else {
            loop_log()->warn("auto-record start failed: {}", started.error());
        }
    } else if (started_here_) {
        // started_here_ holds a name in this branch, so an empty answer, meaning nothing is
        // recording, matches neither case and only the memory is cleared.
        const auto current = camera_.current_recording_filename();
        if (current == started_here_) {
            loop_log()->info("auto-record: FC disarmed, stopping recording");
            (void)camera_.stop_recording();
        } else if (current) {
            loop_log()->info(
                "auto-record: FC disarmed; the recording in progress was not started on arming, leaving it");
        }
        started_here_.reset();
    }
}

void auto_record_loop(std::shared_ptr<CameraService> camera, std::shared_ptr<telemetry::TelemetryService> telemetry,
                      std::shared_ptr<Database> database, Paths paths, const Clock& clock, std::stop_token stop) {
    AutoRecorder recorder(*camera, telemetry->cells().arm_state, *database, std::move(paths));
    run_periodically(clock, std::move(stop), {std::chrono::seconds(1), std::chrono::seconds(1)},
                     [&] { recorder.pass(); });
}

}  // namespace brix::camera
