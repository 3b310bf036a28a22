/*
 * Drives the camera pipeline through the camera service and answers with a small status object.
 * Start and restart load the stored configuration, let the codec correction work on it, launch the
 * pipeline and only then write the log and audit entries, so a failed launch leaves no success
 * entry. Start and the HLS cleanup hold the lifecycle lock across their running check and the work
 * that depends on it. The configuration loader is shared with the configuration routes.
 */
#include "api/camera/control.hpp"

#include <boost/json.hpp>

#include "api/camera/errors.hpp"
#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/request_identity.hpp"
#include "db/database.hpp"
#include "device/arch.hpp"
#include "json/sorted_object.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/camera_store.hpp"
#include "services/camera/media/hls_cleanup.hpp"
#include "services/camera/source/rtsp_codec.hpp"

namespace brix::api {
namespace {

// The "warning" member appears only when there is one, so a client can test for its presence.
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
    // The database lock lasts for this statement only and is released before the result is
    // examined.
    auto config = camera::load_camera_config(*routes.database.lock(), arch);
    if (!config) throw AppError::internal("Database error: " + config.error());
    return std::move(*config);
}

http::Response start_camera(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_admin(request);
    auto config = load_stored_camera_config(routes);
    // Has to come before the launch, because start uses whatever the configuration holds by then.
    // It is given the database as well, and runs before the lifecycle lock is taken.
    const auto warning = camera::autocorrect_rtsp_codec(routes.database, config);
    {
        // One lock covers the check and the start; otherwise two requests could both find the
        // camera idle and both launch it. Passing it to start hands over the proof that it is
        // held, and the closing brace frees it before logging and auditing.
        const auto held = routes.camera.lock_lifecycle();
        // The text goes through the same mapping as service errors: it contains "already running",
        // which yields a conflict.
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
    const auto warning = camera::autocorrect_rtsp_codec(routes.database, config);
    // There is no running check as in start_camera, since a running camera is no conflict for a
    // restart.
    if (auto restarted = routes.camera.restart(config, camera::kStopRestart); !restarted)
        throw map_camera_error(restarted.error());
    log_warning(routes, warning);
    routes.app_log.log("info", "camera", "Camera restarted (operator request)");
    audit::record(routes.database, claims.username, "camera.restart", std::nullopt, request.peer, routes.clock);
    return status_answer("restarted", warning);
}

// Does not ask whether the pipeline was running, so stopping an idle camera is also answered,
// logged and audited as "stopped".
http::Response stop_camera(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_admin(request);
    (void)routes.camera.stop(camera::kStopCamera);  // never fails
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
    // A running pipeline may still be writing the segments, so the cleanup refuses instead of
    // stopping the video itself.
    if (routes.camera.is_running()) {
        throw AppError::bad_request("pipeline is running \u2014 stop it before cleaning HLS segments");
    }
    const auto& dir = routes.camera.hls_dir();
    const auto removed = camera::remove_hls_files(dir);
    // An unreadable directory is answered as a bad request that names the directory and the
    // reason.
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
