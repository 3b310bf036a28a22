/*
 * Handles two administrator requests that end in a reboot. Choosing a sensor overlay checks the
 * host, the sensor, the port and the overlay file, then stops the camera and runs the overlay
 * helper. The reprobe deletes the boot-time probe's two state files and then asks for the reboot
 * itself. Both refuse a host whose known architecture lacks CSI support, and both answer 202
 * because the restart is still to come when the reply is built.
 */
#include "api/camera/boot.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/client_address.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "device/arch.hpp"
#include "device/power_action.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/sorted_object.hpp"
#include "logger/process_log.hpp"
#include "process/exit_text.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/source/boot_camera_setup.hpp"
#include "services/camera/source/camera_overlay_helper.hpp"
#include "text/strings.hpp"

namespace brix::api {

// A body without a port leaves it nullopt: the port check is skipped and the helper is handed no
// port.
struct SensorOverlayBody {
    std::string sensor;
    std::optional<std::string> port;
};
// Boost.Describe reflects only the members listed here, so a new field has to be added to this
// line too.
BOOST_DESCRIBE_STRUCT(SensorOverlayBody, (), (sensor, port))

namespace {

constexpr std::size_t kMaxSensorBytes = 48;

// An architecture that cannot be determined counts as a CSI host; only a known one without CSI
// support is refused.
bool is_csi_host(const CameraRoutes& routes) {
    const auto arch = device::platform_arch(routes.paths);
    return !arch || device::arch_supports_csi(*arch);
}

// The name becomes part of an overlay file name, and the allowed characters leave out '/' and '.',
// so it cannot carry a path or an extension. The limit of 48 bytes is inclusive.
bool is_sensor_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxSensorBytes && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Logs the failure to the application log and answers it.
AppError helper_failure(const CameraRoutes& routes, const std::string& text) {
    routes.app_log.log("error", "camera", text);
    return AppError::service_unavailable(text);
}

// Never stops the caller: a file that was not there sets no error and is passed over silently, and
// a removal that fails is only a warning, so the reboot still goes ahead.
void remove_marker(const std::filesystem::path& marker) {
    static const auto log = log::target("brix_server::api::camera");
    std::error_code ec;
    if (std::filesystem::remove(marker, ec)) {
        log->info("camera_reprobe: cleared {}", marker.string());
    } else if (ec) {
        log->warn("camera_reprobe: could not remove {}: {}", marker.string(), ec.message());
    }
}

}  // namespace

http::Response set_sensor_overlay(const http::Request& request, const CameraRoutes& routes) {
    auto body = http::read_json_record<SensorOverlayBody>(request, json::UnknownMembers::kIgnore);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    if (!is_csi_host(routes)) {
        throw AppError::bad_request(
            "Sensor overlays are Raspberry Pi CSI-only and are not available on N100/x86_64 installs");
    }
    // Everything is checked before the pipeline stops, so a mistyped request leaves the video on.
    const auto sensor = text::ascii_lower(text::trim(body->sensor));
    // Sees the trimmed, lower-cased name, so " IMX708 " is checked and used as "imx708".
    if (!is_sensor_name(sensor)) {
        throw AppError::bad_request(
            "sensor must be a non-empty lowercase identifier (letters, digits, underscore, dash)");
    }
    std::optional<std::string> port;
    if (body->port) {
        // The port is lower-cased but not trimmed: "CAM1" is accepted as "cam1", while " cam1" is
        // refused.
        port = text::ascii_lower(*body->port);
        if (port != "cam0" && port != "cam1")
            throw AppError::bad_request("port must be 'cam0' or 'cam1' when provided (Pi 5 only)");
    }
    if (!camera::overlay_file_exists(routes.paths, sensor)) {
        throw AppError::bad_request(
            fmt::format("no overlay '{}.dtbo' exists \u2014 call GET /api/camera/info for the list", sensor));
    }

    (void)routes.camera.stop(camera::kStopCamera);  // never fails
    // A helper failure goes to the application log and to the client as 503. The camera has been
    // stopped by then and this handler does not start it again.
    if (auto applied = camera::run_set_camera_overlay(routes.paths, sensor, port); !applied)
        throw helper_failure(routes, applied.error());
    return http::Response::json(
        202, json::sorted_object({
                 {"message", "Sensor overlay applied; device is rebooting to load the new kernel configuration."},
                 {"sensor", boost::json::value(sensor.c_str())},
                 {"status", "rebooting"},
             }));
}

http::Response reprobe_camera(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_admin(request);
    if (!is_csi_host(routes)) {
        throw AppError::bad_request(
            "Camera auto-probe is Raspberry Pi CSI-only and is not available on N100/x86_64 installs");
    }
    const auto client = auth::peer_address(request);
    // The power route's key: a client locked out of rebooting is locked out here too.
    if (routes.failures.is_rate_limited("power:" + client)) throw AppError::forbidden("rate limited");
    // Both files go before the reboot is requested, since the restart may end this process at any
    // moment after that.
    remove_marker(camera::camera_probe_done_marker(routes.paths));
    remove_marker(camera::camera_probe_attempts_file(routes.paths));

    const auto outcome = device::power_action(routes.paths, "reboot");
    if (const auto* failed = std::get_if<device::PowerNotStarted>(&outcome))
        throw AppError::internal("spawn systemctl: " + failed->description);
    if (const auto* failed = std::get_if<device::PowerFailed>(&outcome))
        throw AppError::internal(fmt::format("systemctl reboot exit {}: {}", failed->exit_code, failed->message));
    if (const auto* timed_out = std::get_if<device::PowerTimedOut>(&outcome))
        throw AppError::internal(services::timed_out_text("systemctl reboot", timed_out->limit));
    // The three checks above give each known failure its own text; anything else that is not
    // PowerDone ends here, so the success entries below are written only for a reboot that was
    // accepted.
    if (!std::holds_alternative<device::PowerDone>(outcome)) throw AppError::internal();

    routes.app_log.log("info", "camera", "camera_reprobe: markers cleared, reboot triggered");
    // An empty client address is recorded as absent, not as an empty string.
    audit::record(routes.database, claims.username, "camera.reprobe", "markers cleared + reboot triggered",
                  client.empty() ? std::nullopt : std::optional<std::string_view>(client), routes.clock);
    return http::Response::json(
        202, json::sorted_object({
                 {"message",
                  "Camera auto-detect markers cleared; device is rebooting so the probe runs fresh on the next boot."},
                 {"status", "rebooting"},
             }));
}

}  // namespace brix::api
