/*
 * Fills one snapshot by reading the sources in turn on the calling thread: probes first, then the
 * telemetry link, marker files, camera and dish cache, and the clock at the end. Readings that are
 * missing stay at their defaults, which the rules take as nothing to report. The readings are not
 * taken at one instant, so values from different services can be slightly apart.
 */
#include "services/system/alerts/alert_snapshot.hpp"

#include <exception>
#include <utility>

#include "db/database.hpp"
#include "device/cpu_temperature.hpp"
#include "services/camera/camera_service.hpp"
#include "services/system/probes/host_probes.hpp"
#include "services/telemetry/telemetry_service.hpp"

namespace brix::system {
namespace {

// A probe that throws costs the request only the alerts that depend on it.
template <class Probe>
auto value_unless_failed(Probe probe) -> decltype(probe()) {
    // The probe has to return an optional, since a failure becomes nullopt. Only exceptions
    // derived from std::exception are absorbed; others pass on to the caller.
    try {
        return probe();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

AlertSnapshot gather_alert_snapshot(const AlertSources& sources) {
    AlertSnapshot snapshot;
    snapshot.throttled_mask = value_unless_failed([&] { return sources.probes.throttled_mask(); });
    snapshot.sd_wear = value_unless_failed([&] { return device::sd_wear(sources.paths); });
    snapshot.cpu_temperature = value_unless_failed([&] { return device::cpu_temperature(sources.paths); });
    // The return type is spelled out because the lambda returns both nullopt and a plain number,
    // from which no common type can be deduced.
    snapshot.root_free_bytes = value_unless_failed([&]() -> std::optional<std::uint64_t> {
        const auto usage = sources.probes.root_disk_usage();
        if (!usage) return std::nullopt;
        return usage->avail_bytes;
    });
    // When the data directory shares the root file system these fields stay empty, so one full
    // disk does not raise both the root and the data alerts.
    if (sources.probes.data_dir_apart()) {
        snapshot.data_dir = sources.probes.data_dir().string();
        snapshot.data_free_bytes = value_unless_failed([&]() -> std::optional<std::uint64_t> {
            const auto usage = sources.probes.data_disk_usage();
            if (!usage) return std::nullopt;
            return usage->avail_bytes;
        });
    }
    // Both steps can give nothing: there may be no reserve, and full_at() is itself optional.
    if (const auto* reserve = sources.database.space_reserve()) snapshot.data_full_at = reserve->full_at();

    const auto& telemetry = sources.telemetry;
    snapshot.telemetry_running = telemetry.running();
    // With the link stopped, the zeros left here mean "not read", not "no data" or "no errors";
    // rules must test telemetry_running first.
    if (snapshot.telemetry_running) {
        snapshot.transport = telemetry.transport_status();
        snapshot.seconds_since_data = telemetry.seconds_since_data();
        // The two counters are loaded one after the other, so a frame counted in between can show
        // in one and not the other.
        snapshot.frames_parsed_ok = telemetry.cells().frames_parsed_ok.load();
        snapshot.frames_crc_failed = telemetry.cells().frames_crc_failed.load();
    }

    // Fixed paths the boot scripts use, not the configured data directory.
    const auto markers = sources.paths.var_lib_brix();
    snapshot.vantor_panic_disabled = read_marker(markers / ".vantor-panic-disabled");
    snapshot.boot_fs_ro = read_marker(markers / ".boot-fs-ro");
    snapshot.telemetry_uart_reboot_required = read_marker(markers / ".telemetry-uart-reboot-required");

    const auto& camera = sources.camera;
    snapshot.supervisor_restart_count = camera.restart_count();
    snapshot.last_supervisor_restart_unix = camera.last_restart_at();
    snapshot.recording = camera.recording();
    snapshot.recording_started_at_unix = camera.recording_started_at();
    snapshot.auto_stop_disk_unix = camera.disk_full_stop_at();
    snapshot.recording_interrupted_unix = camera.recording_interrupted_at();
    // The configuration can be absent even while recording; the cap then stays empty, which
    // differs from a stored 0.
    if (snapshot.recording) {
        if (const auto config = camera.active_config()) snapshot.max_recording_mins = config->max_recording_mins;
    }

    snapshot.dish = sources.dish_status.try_read();
    // Reading the clock after everything else means the event times read above do not lie in its
    // future, unless the clock is set back, so ages can be taken by subtraction.
    snapshot.now_unix = unix_seconds(sources.clock.system_now());
    return snapshot;
}

}  // namespace brix::system
