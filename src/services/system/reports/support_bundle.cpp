/*
 * Builds the bundle in one pass, reading each part when its turn comes, so the parts do not all
 * show the same instant. The logs, both stored configurations, the system info and the
 * acceleration report go through required_part, and a failure there ends the request. Disk usage
 * and the host block write their failure into their own field instead. The camera configuration is
 * loaded once, then masked for the bundle and handed unmasked to the system info probe.
 */
#include "services/system/reports/support_bundle.hpp"

#include <exception>
#include <string>
#include <utility>

#include <boost/json/array.hpp>

#include "clock/rfc3339.hpp"
#include "db/database.hpp"
#include "db/log_view_store.hpp"
#include "device/arch.hpp"
#include "device/disk_usage.hpp"
#include "error/app_error.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "release_version.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/camera_store.hpp"
#include "services/camera/config/custom_pipeline_guard.hpp"
#include "services/system/probes/host_probes.hpp"
#include "services/system/reports/bundle_camera_config.hpp"
#include "services/system/reports/host_diagnostics.hpp"
#include "services/system/reports/image_release.hpp"
#include "services/system/reports/serial_device_report.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/telemetry_store.hpp"
#include "services/telemetry/views/status_report.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

// A required part: its failure ends the request with the step named in the cause.
template <class Step>
auto required_part(std::string_view what, Step&& step) {
    // A step can fail in two ways, by returning an error text or by throwing, and both end as an
    // internal AppError that starts with "support-bundle" and the step's name.
    try {
        auto result = step();
        if (!result) throw AppError::internal("support-bundle " + std::string(what) + ": " + result.error());
        return std::move(*result);
    } catch (const AppError&) {
        // This is either the error thrown just above, which already names the step, or one the
        // step raised itself, so no second prefix is put on it.
        throw;
    } catch (const std::exception& error) {
        throw AppError::internal("support-bundle " + std::string(what) + ": " + error.what());
    }
}

// Keeps the order the log page gives. All four texts are made valid UTF-8, and the message is
// redacted after that repair, so the redaction works on the same text the bundle would otherwise
// carry.
boost::json::array log_tail_json(std::vector<db::LogLine> lines) {
    boost::json::array tail;
    tail.reserve(lines.size());
    for (auto& line : lines) {
        tail.emplace_back(json::sorted_object({
            {"category", boost::json::string(text::to_valid_utf8(line.source))},
            {"level", boost::json::string(text::to_valid_utf8(line.level))},
            {"message", boost::json::string(camera::redact_for_log(text::to_valid_utf8(line.message)))},
            {"ts", boost::json::string(text::to_valid_utf8(line.created_at))},
        }));
    }
    return tail;
}

// A failure gives an object with "error" alone, so it cannot be mistaken for a disk with no space
// left. "free_bytes" is filled from avail_bytes.
boost::json::object disk_root_json() {
    const auto disk = device::disk_usage("/");
    if (!disk) return json::sorted_object({{"error", boost::json::string(disk.error())}});
    return json::sorted_object({{"free_bytes", disk->avail_bytes}, {"total_bytes", disk->size_bytes}});
}

// An absent peer host or port is written as null, so the set of keys stays the same for every
// configuration. The port is tested for presence and not for its value: a port set to 0 comes out
// as 0.
boost::json::object telemetry_config_json(const telemetry::TelemetryConfig& config) {
    return json::sorted_object({
        {"baud_rate", config.baud_rate},
        {"connection_type", boost::json::string(config.connection_type)},
        {"enabled", config.enabled},
        {"protocol", boost::json::string(config.protocol)},
        {"serial_port", boost::json::string(config.serial_port)},
        {"udp_bind_port", config.udp_bind_port},
        {"udp_peer_host", json::nullable(config.udp_peer_host)},
        {"udp_peer_port",
         config.udp_peer_port ? boost::json::value(*config.udp_peer_port) : boost::json::value(nullptr)},
    });
}

// Some fields are reduced on the way: the version's arrival time becomes a yes or no, and the
// heartbeat intervals become the number of them held at this moment.
boost::json::object fc_link_json(const telemetry::FcLinkState& link) {
    return json::sorted_object({
        {"autopilot_type", link.autopilot},
        {"autopilot_version_received", link.version_received_at.has_value()},
        {"fw_major", link.fw_major},
        {"fw_minor", link.fw_minor},
        {"fw_patch", link.fw_patch},
        {"heartbeat_sample_count", link.heartbeat_intervals_ms.to_vector().size()},
        {"last_heartbeat_interval_ms", link.last_heartbeat_interval_ms},
        {"observed_comp_id", link.observed_comp_id},
        {"observed_sys_id", link.observed_sys_id},
        {"seen_heartbeat", link.seen_heartbeat},
        {"vehicle_type", link.vehicle_type},
    });
}

// Read one value after another, as the accessors give them: not one snapshot.
boost::json::object telemetry_status_json(const telemetry::TelemetryService& service,
                                          const telemetry::TelemetryConfig& config, const Paths& paths) {
    // The values go into locals first, so they are read in the order written here and not in the
    // alphabetical order of the keys below.
    const auto& cells = service.cells();
    const auto crc_failed = cells.frames_crc_failed.load();
    const auto parsed_ok = cells.frames_parsed_ok.load();
    const auto link = service.fc_link_state();
    // Case matters: only the exact type the link itself treats as serial.
    auto serial_device = config.connection_type == "serial" ? serial_device_report(paths, config.serial_port)
                                                            : json::sorted_object({{"mode", "not_serial"}});
    const bool running = service.running();
    const auto seconds_since_data = service.seconds_since_data();
    const auto rx_total = cells.rx_bytes.total();
    const auto rx_rate = service.rx_bytes_per_sec();
    const auto transport = service.transport_status();
    const auto reopen_count = cells.transport_reopen_count.load();
    const auto tx = cells.tx_queue.stats();
    return json::sorted_object({
        {"config", telemetry_config_json(config)},
        {"fc", fc_link_json(link)},
        {"mavlink_tx", telemetry::mavlink_tx_json(tx)},
        {"parse", json::sorted_object({{"frames_crc_failed", crc_failed}, {"frames_parsed_ok", parsed_ok}})},
        {"running", running},
        {"rx_bytes_per_sec", rx_rate},
        {"rx_bytes_total", rx_total},
        {"seconds_since_data", seconds_since_data},
        {"serial_device", std::move(serial_device)},
        {"transport",
         json::sorted_object({
             {"last_error", transport.last_error ? boost::json::value(text::to_valid_utf8(*transport.last_error))
                                                 : boost::json::value(nullptr)},
             {"last_error_unix_s", transport.last_error_unix_s},
             {"open", transport.open},
         })},
        {"transport_reopen_count", reopen_count},
    });
}

boost::json::object host_diag_json(const Paths& paths, bool csi_possible) {
    // host_diagnostics already turns a failed program into text; whatever it still throws costs
    // the bundle this block only.
    try {
        return host_diagnostics(paths, csi_possible);
    } catch (const std::exception& error) {
        return json::sorted_object(
            {{"error", boost::json::string("host_diag block failed: " + std::string(error.what()))}});
    }
}

// "running" first: finding the pipeline gone clears the recording state read after it.
boost::json::object pipeline_json(camera::CameraService& camera) {
    const bool running = camera.is_running();
    const bool recording = camera.recording();
    const auto started_at = camera.started_at();
    const auto restarts = camera.restart_count();
    const bool osd = camera.osd_enabled();
    return json::sorted_object({
        {"osd_enabled", osd},
        {"recording", recording},
        {"running", running},
        {"started_at_unix", started_at},
        {"supervisor_restart_count", restarts},
    });
}

}  // namespace

boost::json::object support_bundle(const BundleSources& sources) {
    // Read before the probes and programs below run, so anything they log meanwhile is not in the
    // page.
    auto logs =
        required_part("logs", [&] { return db::read_log_page(sources.database, std::nullopt, kBundleLogLines, 0); });
    const auto arch = device::platform_arch(sources.paths);
    // What lock() returns lasts until the load has finished, so the database is held for this one
    // read and not through the slow steps that follow. The telemetry configuration below is read
    // the same way.
    const auto camera_config =
        required_part("camera", [&] { return camera::load_camera_config(*sources.database.lock(), arch); });
    // Masking works on a copy; camera_config itself stays whole for the probe below.
    auto camera_json = camera_config_for_bundle(camera_config);

    auto disk_root = disk_root_json();
    auto image_version = image_build(sources.paths);
    auto variant = image_variant(sources.paths);

    // The return type is spelled out because required_part tests the result and asks it for
    // error(), which takes an std::expected. The callback hands over the configuration loaded
    // above, so this part and "camera_config" rest on the same read.
    auto info = required_part("system info", [&]() -> std::expected<SystemInfo, std::string> {
        return sources.probes.system_info([&] { return std::optional(camera_config); }).info;
    });
    auto acceleration = required_part("acceleration", [&]() -> std::expected<boost::json::object, std::string> {
        return sources.probes.acceleration_report();
    });
    // Loaded once and passed on, so the reported settings and the choice to examine a serial
    // device come from the same configuration.
    const auto telemetry_config =
        required_part("telemetry config", [&] { return telemetry::load_config(*sources.database.lock()); });
    auto telemetry_status = telemetry_status_json(sources.telemetry, telemetry_config, sources.paths);

    // An architecture that could not be told counts as x86_64, the platform kCsiSkippedText names
    // as going without CSI cameras.
    auto host_diag = host_diag_json(sources.paths, device::arch_supports_csi(arch.value_or("x86_64")));

    // Taken after the host block, which may run for a long time, so the stamp is close to the end
    // of the gathering. Only the pipeline state is read later.
    auto generated_at = format_rfc3339_utc(sources.clock.system_now());
    auto pipeline = pipeline_json(sources.camera);
    return json::sorted_object({
        {"acceleration", std::move(acceleration)},
        {"camera_config", std::move(camera_json)},
        {"disk_root", std::move(disk_root)},
        {"generated_at", boost::json::string(generated_at)},
        {"hint", boost::json::string(kBundleHint)},
        {"host_diag", std::move(host_diag)},
        {"image_version", boost::json::string(image_version)},
        {"logs_tail_300", log_tail_json(std::move(logs.lines))},
        {"pipeline", std::move(pipeline)},
        {"server_version", BRIX_VERSION},
        {"system_info", json::sorted_object(system_info_members(info))},
        {"telemetry_status", std::move(telemetry_status)},
        {"variant", boost::json::string(variant)},
    });
}

}  // namespace brix::system
