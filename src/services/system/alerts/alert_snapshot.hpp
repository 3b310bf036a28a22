// Everything the alert rules look at, gathered once per request: the hardware probes, the
// telemetry link, the marker files, the camera's counters and the last dish status, with the
// time they were taken. The rules are pure functions over it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clock/clock.hpp"
#include "device/power_status.hpp"
#include "platform/paths.hpp"
#include "services/dish/dish_status_cache.hpp"
#include "services/system/alerts/marker_file.hpp"
#include "services/telemetry/telemetry_cells.hpp"

namespace brix {
class Database;
}
namespace brix::camera {
class CameraService;
}
namespace brix::telemetry {
class TelemetryService;
}

namespace brix::system {

class HostProbes;

struct AlertSnapshot {
    // Hardware: nothing where a probe gave no value.
    std::optional<std::uint32_t> throttled_mask{};
    std::optional<device::SdWear> sd_wear{};
    std::optional<float> cpu_temperature{};
    std::optional<std::uint64_t> root_free_bytes{};
    // The data directory's file system, only where it is not the root one.
    std::optional<std::uint64_t> data_free_bytes{};
    std::string data_dir{};
    // What the data file system had free when the database last drew on its space reserve,
    // while the reserve is short.
    std::optional<std::uint64_t> data_full_at{};

    // The telemetry link; the other fields count only while it runs.
    bool telemetry_running = false;
    telemetry::TransportStatus transport{};
    std::uint64_t seconds_since_data = 0;
    std::uint64_t frames_parsed_ok = 0;
    std::uint64_t frames_crc_failed = 0;

    // Nothing where the marker is absent.
    std::optional<MarkerFile> vantor_panic_disabled{};
    std::optional<MarkerFile> boot_fs_ro{};
    std::optional<MarkerFile> telemetry_uart_reboot_required{};

    // The camera pipeline's supervisor and recording.
    std::uint32_t supervisor_restart_count = 0;
    std::uint64_t last_supervisor_restart_unix = 0;  // 0 = none
    bool recording = false;
    std::int64_t recording_started_at_unix = 0;  // 0 = unknown
    // Of the active configuration, read only while recording (0 = no cap).
    std::optional<std::uint32_t> max_recording_mins{};
    // The last recording stopped for low disk space, at the duration cap, and cut short by a
    // supervisor restart; 0 or less = none. The camera records only the first of these stops.
    std::int64_t auto_stop_disk_unix = 0;
    std::int64_t auto_stop_duration_unix = 0;
    std::int64_t recording_interrupted_unix = 0;

    std::optional<starlink::CachedDishStatus> dish{};

    // When the readings were complete; 0 for a clock before 1970.
    std::uint64_t now_unix = 0;
};

// Where the readings come from; references into the long-lived services.
struct AlertSources {
    HostProbes& probes;
    const Database& database;
    const telemetry::TelemetryService& telemetry;
    const camera::CameraService& camera;
    const starlink::DishStatusCache& dish_status;
    const Paths& paths;
    const Clock& clock;
};

// Runs the probes one after another (throttling word, SD wear, CPU temperature, root file
// system, the data directory's where it is another), each shared with concurrent requests where it runs a program; a
// probe that fails gives no value. Blocking, up to the program limits (10 s each).
AlertSnapshot gather_alert_snapshot(const AlertSources& sources);

}  // namespace brix::system
