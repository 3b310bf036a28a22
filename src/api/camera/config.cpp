#include "api/camera/config.hpp"

#include <fmt/format.h>

#include "api/camera/control.hpp"
#include "api/camera/status.hpp"
#include "app_log/app_logger.hpp"
#include "auth/request_identity.hpp"
#include "db/database.hpp"
#include "device/arch.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/sorted_object.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/config_validation.hpp"
#include "services/camera/config/platform_defaults.hpp"
#include "services/camera/config/rtsp_source_store.hpp"
#include "services/camera/config/source_checks.hpp"
#include "services/camera/pipeline/output_branches.hpp"
#include "services/camera/source/rtsp_codec.hpp"
#include "text/strings.hpp"

namespace brix::api {
namespace {

http::Response config_answer(const camera::CameraConfig& config) {
    return http::Response::text(200, config.to_json(), "application/json");
}

void save_or_throw(Database& database, const camera::CameraConfig& config, camera::PassphraseSave passphrase,
                   const std::optional<SavedRtspSource>& source) {
    const auto saved = save_camera_config(*database.lock(), config, passphrase, source);
    if (!saved) throw AppError::internal("Database error: " + saved.error());
}

// What the operator is told when a restart had to end the recording in progress.
std::string handover_note(const camera::CameraService::RecordingHandover& handover) {
    const auto finished = handover.finished.value_or("the recording");
    if (handover.continued) {
        return fmt::format("the pipeline restart finished {} and recording continues in {}", finished,
                           *handover.continued);
    }
    return fmt::format("the pipeline restart finished {}, but a new recording could not start: {}", finished,
                       handover.continued.error());
}

// Restarts the pipeline when it runs and the stored record would change it; a note when a
// recording had to be handed over to a new file.
std::optional<std::string> apply_to_pipeline(const CameraRoutes& routes) {
    if (!routes.camera.is_running()) {
        routes.app_log.log("info", "camera", "Camera config updated (pipeline stopped \u2014 not restarting)");
        return std::nullopt;
    }
    const auto stored = load_stored_camera_config(routes);
    if (!routes.camera.config_needs_restart(stored)) {
        routes.app_log.log("info", "camera", "Camera config updated (cosmetic change \u2014 pipeline left running)");
        return std::nullopt;
    }
    const auto restarted = routes.camera.restart_keeping_recording(stored);
    if (!restarted) throw AppError::internal("Config saved but pipeline restart failed: " + restarted.error());
    routes.app_log.log("info", "camera", "Camera config updated + pipeline restarted");
    if (!*restarted) return std::nullopt;
    return handover_note(**restarted);
}

}  // namespace

std::expected<void, std::string> save_camera_config(SQLite::Database& db, const camera::CameraConfig& config,
                                                    camera::PassphraseSave passphrase,
                                                    const std::optional<SavedRtspSource>& source) {
    if (auto saved = camera::save_camera_config(db, config, passphrase); !saved) return saved;
    if (!source || !camera::is_ascii_max_512(source->url)) return {};
    return camera::remember_rtsp_source(db, {.id = 0,
                                             .label = rtsp_source_label(source->url),
                                             .url = source->url,
                                             .encoder_codec = source->encoder_codec == "h265" ? "h265" : "h264",
                                             .rtsp_passthrough = source->rtsp_passthrough,
                                             .updated_at = 0});
}

std::string rtsp_source_label(std::string_view url) {
    auto host = url;
    if (host.starts_with("rtsp://")) {
        host.remove_prefix(7);
    } else if (host.starts_with("rtsps://")) {
        host.remove_prefix(8);
    }
    host = host.substr(0, host.find('/'));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    host = text::trim(host);
    return host.empty() ? std::string("RTSP camera") : "RTSP " + std::string(host);
}

http::Response get_camera_config(const http::Request& request, const CameraRoutes& routes) {
    auto config = load_stored_camera_config(routes).masked_for_client();
    if (config.rtsp_url) config.rtsp_url = rtsp_url_for_caller(request, *config.rtsp_url);
    return config_answer(config);
}

http::Response update_camera_config(const http::Request& request, const CameraRoutes& routes) {
    auto body = http::read_json_record<camera::CameraConfig>(request);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    auto config = std::move(*body);
    // The mask and null keep the stored passphrase, which passed the rules when it was written;
    // the empty text removes it, as the pipeline runs without one.
    const auto passphrase = config.srt_passphrase && *config.srt_passphrase != camera::kPassphraseMask
                                ? camera::PassphraseSave::kWrite
                                : camera::PassphraseSave::kKeepStored;
    if (passphrase == camera::PassphraseSave::kKeepStored || config.srt_passphrase->empty()) {
        config.srt_passphrase.reset();
    }
    camera::apply_siyi_preset(config);
    if (auto valid = camera::validate_camera_config(config, camera::device_validation_host(routes.paths)); !valid) {
        throw AppError::bad_request(valid.error());
    }
    std::optional<std::string> codec_note;
    if (const auto probed = camera::differing_rtsp_codec(config)) {
        codec_note = fmt::format(
            "encoder_codec auto-corrected from '{}' to '{}' based on the camera's SDP \u2014 your Camera page will "
            "refresh with the new value",
            config.encoder_codec, *probed);
        config.encoder_codec = *probed;
    }

    std::optional<SavedRtspSource> source;
    if (config.camera_type == "rtsp" && config.rtsp_url && camera::is_ascii_max_512(*config.rtsp_url)) {
        source = SavedRtspSource{*config.rtsp_url, config.encoder_codec, config.rtsp_passthrough};
    }
    save_or_throw(routes.database, config, passphrase, source);

    routes.camera.set_osd_enabled(config.osd_enabled);
    routes.camera.set_osd_callsign(config.osd_callsign);
    routes.camera.set_osd_font_size(config.osd_font_size);
    routes.camera.set_osd_custom_text(config.osd_custom_text);
    const auto restart_note = apply_to_pipeline(routes);

    std::string warning;
    for (const auto& note : {camera::missing_capture_device_warning(config, routes.paths),
                             camera::unresolved_destination_warning(config, camera::system_resolves),
                             camera::loopback_destination_warning(config), camera::hls_not_written_warning(config),
                             codec_note, restart_note}) {
        if (!note) continue;
        if (!warning.empty()) warning += " | ";
        warning += *note;
    }
    std::vector<json::Member> members{{"status", "ok"}};
    if (!warning.empty()) members.emplace_back("warning", boost::json::string(warning));
    return http::Response::json(200, json::sorted_object(std::move(members)));
}

http::Response reset_camera_defaults(const http::Request& request, const CameraRoutes& routes) {
    auth::require_admin(request);
    auto config = camera::CameraConfig::factory();
    camera::apply_platform_defaults(config, device::platform_arch(routes.paths));
    save_or_throw(routes.database, config, camera::PassphraseSave::kWrite, std::nullopt);
    routes.app_log.log("info", "camera", "Camera config reset to defaults (operator request)");
    return config_answer(config);
}

}  // namespace brix::api
