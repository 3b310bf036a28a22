#include "api/camera/control.hpp"

#include <SQLiteCpp/Statement.h>
#include <boost/json.hpp>

#include "api/camera/errors.hpp"
#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/request_identity.hpp"
#include "db/database.hpp"
#include "json/sorted_object.hpp"
#include "device/arch.hpp"
#include "process/run_with_timeout.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/camera_store.hpp"
#include "services/camera/media/hls_cleanup.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::api {
namespace {

// timeout ends ffprobe after 2 s; this only bounds a timeout that does not.
constexpr std::chrono::seconds kProbeLimit{5};

void save_encoder_codec(Database& database, const std::string& codec) {
    try {
        auto db = database.lock();
        SQLite::Statement update(*db, "UPDATE camera_config SET encoder_codec=?1 WHERE id=1");
        update.bind(1, codec);
        update.exec();
    } catch (const std::exception& error) {
        throw AppError::from_sqlite(error);
    }
}

http::Response status_answer(std::string_view status, const std::optional<std::string>& warning) {
    std::vector<json::Member> members{{"status", boost::json::value(boost::json::string_view(status))}};
    if (warning) members.emplace_back("warning", boost::json::value(warning->c_str()));
    return http::Response::json(200, json::sorted_object(std::move(members)));
}

void log_warning(const CameraRoutes& routes, const std::optional<std::string>& warning) {
    if (warning) routes.app_log.log("warn", "camera", *warning);
}

}  // namespace

camera::CameraConfig load_stored_camera_config(const CameraRoutes& routes) {
    const auto arch = device::platform_arch(routes.paths);  // read before taking the database
    auto config = camera::load_camera_config(*routes.database.lock(), arch);
    if (!config) throw AppError::internal("Database error: " + config.error());
    return std::move(*config);
}

std::optional<std::string> probe_rtsp_codec(const std::string& url) {
    const auto output = services::run_with_timeout(
        services::Command{
            .program = "timeout",
            .args = {"2", "ffprobe", "-v", "error", "-rtsp_transport", "udp", "-rw_timeout", "1500000",
                     "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1", url},
            .env = std::nullopt,
            .stdin_mode = services::Command::Stdin::kNull},
        kProbeLimit);
    if (!output || !output->status.success()) return std::nullopt;
    const auto text = text::to_valid_utf8(output->stdout_bytes);
    const auto codec = text::ascii_lower(text::trim(std::string_view(text).substr(0, text.find('\n'))));
    if (codec == "h264") return "h264";
    if (codec == "hevc" || codec == "h265") return "h265";
    return std::nullopt;
}

std::optional<std::string> differing_rtsp_codec(const camera::CameraConfig& config) {
    if (!config.rtsp_passthrough || config.camera_type != "rtsp" || !config.rtsp_url ||
        text::trim(*config.rtsp_url).empty()) {
        return std::nullopt;
    }
    auto detected = probe_rtsp_codec(*config.rtsp_url);
    if (!detected || *detected == config.encoder_codec) return std::nullopt;
    return detected;
}

std::optional<std::string> autocorrect_rtsp_codec(Database& database, camera::CameraConfig& config) {
    const auto detected = differing_rtsp_codec(config);
    if (!detected) return std::nullopt;
    save_encoder_codec(database, *detected);
    auto warning = "encoder_codec auto-corrected from '" + config.encoder_codec + "' to '" + *detected +
                   "' at start based on the camera's SDP";
    config.encoder_codec = *detected;
    return warning;
}

http::Response start_camera(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_admin(request);
    auto config = load_stored_camera_config(routes);
    const auto warning = autocorrect_rtsp_codec(routes.database, config);
    {
        const auto held = routes.camera.lock_lifecycle();
        if (routes.camera.is_running()) throw map_camera_error("Camera is already running");
        if (auto started = routes.camera.start(held, config); !started) throw map_camera_error(started.error());
    }
    log_warning(routes, warning);
    routes.app_log.log("info", "camera", "Camera started");
    audit::record(routes.database, claims.username, "camera.start", std::nullopt, request.peer, routes.clock);
    return status_answer("started", warning);
}

http::Response restart_camera(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_admin(request);
    auto config = load_stored_camera_config(routes);
    const auto warning = autocorrect_rtsp_codec(routes.database, config);
    if (auto restarted = routes.camera.restart(config); !restarted) throw map_camera_error(restarted.error());
    log_warning(routes, warning);
    routes.app_log.log("info", "camera", "Camera restarted (operator request)");
    audit::record(routes.database, claims.username, "camera.restart", std::nullopt, request.peer, routes.clock);
    return status_answer("restarted", warning);
}

http::Response stop_camera(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_admin(request);
    (void)routes.camera.stop();  // never fails
    routes.app_log.log("info", "camera", "Camera stopped");
    audit::record(routes.database, claims.username, "camera.stop", std::nullopt, request.peer, routes.clock);
    return status_answer("stopped", std::nullopt);
}

http::Response reset_restart_count(const http::Request& request, const CameraRoutes& routes) {
    auth::require_admin(request);
    routes.camera.reset_restart_count();
    routes.app_log.log("info", "camera", "supervisor restart counter reset (operator request)");
    return status_answer("ok", std::nullopt);
}

http::Response hls_cleanup(const http::Request& request, const CameraRoutes& routes) {
    auth::require_admin(request);
    // Held so that a start cannot begin writing segments while they are removed.
    const auto held = routes.camera.lock_lifecycle();
    if (routes.camera.is_running()) {
        throw AppError::bad_request("pipeline is running \u2014 stop it before cleaning HLS segments");
    }
    const auto& dir = routes.camera.hls_dir();
    const auto removed = camera::remove_hls_files(dir);
    if (!removed) throw AppError::bad_request("cannot read " + dir + ": " + removed.error());
    routes.app_log.log("info", "camera",
                       "HLS cleanup: " + std::to_string(removed->files) + " files, " + std::to_string(removed->bytes) +
                           " bytes freed");
    return http::Response::json(200, json::sorted_object({
                                         {"bytes_freed", removed->bytes},
                                         {"files_removed", removed->files},
                                         {"status", "ok"},
                                     }));
}

}  // namespace brix::api
