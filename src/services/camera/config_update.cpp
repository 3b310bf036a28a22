#include "services/camera/config_update.hpp"

#include <optional>

#include <fmt/format.h>

#include "app_log/app_logger.hpp"
#include "db/database.hpp"
#include "device/arch.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/camera_store.hpp"
#include "services/camera/config/config_validation.hpp"
#include "services/camera/config/rtsp_source_store.hpp"
#include "services/camera/config/source_checks.hpp"
#include "services/camera/pipeline/output_branches.hpp"
#include "services/camera/source/rtsp_codec.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

std::unexpected<UpdateFailure> failed(UpdateFailureKind kind, std::string text) {
    return std::unexpected(UpdateFailure{kind, std::move(text)});
}

// "RTSP " and the host (and port) of the URL without its user information; "RTSP camera" when
// the URL names no host.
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

// The record and, for an RTSP camera, its entry among the remembered cameras, with the connection
// held across both: the error of the first statement that failed (the record stays stored when
// the second fails).
std::expected<void, std::string> save(SQLite::Database& db, const CameraConfig& config, PassphraseSave passphrase) {
    if (auto saved = save_camera_config(db, config, passphrase); !saved) return saved;
    if (config.camera_type != "rtsp" || !config.rtsp_url || !is_ascii_max_512(*config.rtsp_url)) return {};
    return remember_rtsp_source(db, {.id = 0,
                                     .label = rtsp_source_label(*config.rtsp_url),
                                     .url = *config.rtsp_url,
                                     .encoder_codec = config.encoder_codec == "h265" ? "h265" : "h264",
                                     .rtsp_passthrough = config.rtsp_passthrough,
                                     .updated_at = 0});
}

// What the operator is told when a restart had to end the recording in progress.
std::string handover_note(const CameraService::RecordingHandover& handover) {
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
std::expected<std::optional<std::string>, UpdateFailure> apply_to_pipeline(const ConfigUpdateSite& site) {
    if (!site.camera.is_running()) {
        site.app_log.log("info", "camera", "Camera config updated (pipeline stopped \u2014 not restarting)");
        return std::nullopt;
    }
    const auto arch = device::platform_arch(site.paths);  // read before taking the database
    const auto stored = load_camera_config(*site.database.lock(), arch);
    if (!stored) return failed(UpdateFailureKind::kDatabase, "Database error: " + stored.error());
    if (!site.camera.config_needs_restart(*stored)) {
        site.app_log.log("info", "camera", "Camera config updated (cosmetic change \u2014 pipeline left running)");
        return std::nullopt;
    }
    const auto restarted = site.camera.restart_keeping_recording(*stored);
    if (!restarted) {
        return failed(UpdateFailureKind::kRestartFailed,
                      "Config saved but pipeline restart failed: " + restarted.error());
    }
    site.app_log.log("info", "camera", "Camera config updated + pipeline restarted");
    if (!*restarted) return std::nullopt;
    return handover_note(**restarted);
}

}  // namespace

std::expected<ConfigUpdated, UpdateFailure> update_camera_config(CameraConfig config, const ConfigUpdateSite& site) {
    // The mask and null keep the stored passphrase, which passed the rules when it was written;
    // the empty text removes it, as the pipeline runs without one.
    const auto passphrase = config.srt_passphrase && *config.srt_passphrase != kPassphraseMask
                                ? PassphraseSave::kWrite
                                : PassphraseSave::kKeepStored;
    if (passphrase == PassphraseSave::kKeepStored || config.srt_passphrase->empty()) config.srt_passphrase.reset();
    apply_siyi_preset(config);
    if (auto valid = validate_camera_config(config, device_validation_host(site.paths)); !valid) {
        return failed(UpdateFailureKind::kInvalid, valid.error());
    }
    std::optional<std::string> codec_note;
    if (const auto probed = differing_rtsp_codec(config)) {
        codec_note = fmt::format(
            "encoder_codec auto-corrected from '{}' to '{}' based on the camera's SDP \u2014 your Camera page will "
            "refresh with the new value",
            config.encoder_codec, *probed);
        config.encoder_codec = *probed;
    }
    if (auto saved = save(*site.database.lock(), config, passphrase); !saved) {
        return failed(UpdateFailureKind::kDatabase, "Database error: " + saved.error());
    }

    site.camera.set_osd_enabled(config.osd_enabled);
    site.camera.set_osd_callsign(config.osd_callsign);
    site.camera.set_osd_font_size(config.osd_font_size);
    site.camera.set_osd_custom_text(config.osd_custom_text);
    const auto restart_note = apply_to_pipeline(site);
    if (!restart_note) return std::unexpected(restart_note.error());

    ConfigUpdated updated;
    for (const auto& note :
         {missing_capture_device_warning(config, site.paths), unresolved_destination_warning(config, system_resolves),
          loopback_destination_warning(config), hls_not_written_warning(config), codec_note, *restart_note}) {
        if (note) updated.warnings.push_back(*note);
    }
    return updated;
}

}  // namespace brix::camera
