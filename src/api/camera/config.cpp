/*
 * Serves the stored camera configuration and passes changes on. A read loads it through
 * load_stored_camera_config and masks it before it is sent. A change goes to
 * camera::update_camera_config, whose failure becomes a 400 or a 500. A reset builds the factory
 * configuration, fits it to the platform, saves it and returns it.
 */
#include "api/camera/config.hpp"

#include "api/camera/control.hpp"
#include "api/camera/status.hpp"
#include "app_log/app_logger.hpp"
#include "auth/request_identity.hpp"
#include "db/database.hpp"
#include "device/arch.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/sorted_object.hpp"
#include "services/camera/camera_config.hpp"
#include "services/camera/config/camera_store.hpp"
#include "services/camera/config/platform_defaults.hpp"
#include "services/camera/config_update.hpp"

namespace brix::api {
namespace {

http::Response config_answer(const camera::CameraConfig& config) {
    return http::Response::text(200, config.to_json(), "application/json");
}

// Only kInvalid is the client's to correct; every other kind is answered as an internal error.
AppError answer_for(const camera::UpdateFailure& failure) {
    if (failure.kind == camera::UpdateFailureKind::kInvalid) return AppError::bad_request(failure.text);
    return AppError::internal(failure.text);
}

}  // namespace

http::Response get_camera_config(const http::Request& request, const CameraRoutes& routes) {
    auto config = load_stored_camera_config(routes).masked_for_client();
    // What the URL may show depends on who asks, which masked_for_client is not told, so it gets a
    // separate step that has the request.
    if (config.rtsp_url) config.rtsp_url = rtsp_url_for_caller(request, *config.rtsp_url);
    return config_answer(config);
}

http::Response update_camera_config(const http::Request& request, const CameraRoutes& routes) {
    auto body = http::read_json_record<camera::CameraConfig>(request);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    const auto updated = camera::update_camera_config(
        std::move(*body),
        {.database = routes.database, .app_log = routes.app_log, .camera = routes.camera, .paths = routes.paths});
    if (!updated) throw answer_for(updated.error());
    // Several notes share one string: "a" and "b" become "a | b". Without notes the answer has no
    // "warning" member at all.
    std::string warning;
    for (const auto& note : updated->warnings) {
        if (!warning.empty()) warning += " | ";
        warning += note;
    }
    std::vector<json::Member> members{{"status", "ok"}};
    if (!warning.empty()) members.emplace_back("warning", boost::json::string(warning));
    return http::Response::json(200, json::sorted_object(std::move(members)));
}

http::Response reset_camera_defaults(const http::Request& request, const CameraRoutes& routes) {
    auth::require_admin(request);
    auto config = camera::CameraConfig::factory();
    camera::apply_platform_defaults(config, device::platform_arch(routes.paths));
    // The database lock is a temporary that ends with this statement, so it is free again before
    // the log call. Only the stored record changes here; the handler does not touch the running
    // pipeline.
    const auto saved = camera::save_camera_config(*routes.database.lock(), config, camera::PassphraseSave::kWrite);
    if (!saved) throw AppError::internal("Database error: " + saved.error());
    routes.app_log.log("info", "camera", "Camera config reset to defaults (operator request)");
    return config_answer(config);
}

}  // namespace brix::api
