/*
 * Reads the codec of an RTSP stream with ffprobe and brings a passthrough camera's configuration
 * into line with it. autocorrect_rtsp_codec() relies on differing_rtsp_codec(), which starts the
 * probe only for a configuration that needs it.
 */
#include "services/camera/source/rtsp_codec.hpp"

#include <chrono>
#include <stdexcept>

#include "db/database.hpp"
#include "error/app_error.hpp"
#include "process/run_with_timeout.hpp"
#include "services/camera/config/camera_store.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera {
namespace {

// timeout ends ffprobe after 2 s; this only bounds a timeout that does not.
constexpr std::chrono::seconds kFfprobeLimit{5};

}  // namespace

std::optional<std::string> probe_rtsp_codec(const std::string& url) {
    const auto output = services::run_with_timeout(
        services::Command{
            .program = "timeout",
            .args = {"2", "ffprobe", "-v", "error", "-rtsp_transport", "udp", "-rw_timeout", "1500000",
                     "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1", url},
            .env = std::nullopt,
            .stdin_mode = services::Command::Stdin::kNull},
        kFfprobeLimit);
    if (!output || !output->status.success()) return std::nullopt;
    const auto text = text::to_valid_utf8(output->stdout_bytes);
    // Only the first line counts, so "hevc\nhevc\n" gives "hevc"; output without a newline is
    // taken whole.
    const auto codec = text::ascii_lower(text::trim(std::string_view(text).substr(0, text.find('\n'))));
    if (codec == "h264") return "h264";
    // ffprobe names H.265 "hevc", while the result is compared with encoder_codec, so it is mapped
    // to "h265".
    if (codec == "hevc" || codec == "h265") return "h265";
    return std::nullopt;
}

std::optional<std::string> differing_rtsp_codec(const CameraConfig& config) {
    if (!config.rtsp_passthrough || config.camera_type != "rtsp" || !config.rtsp_url ||
        text::trim(*config.rtsp_url).empty()) {
        return std::nullopt;
    }
    auto detected = probe_rtsp_codec(*config.rtsp_url);
    // A probe without an answer counts as no difference, so an unreachable camera leaves its
    // configuration alone.
    if (!detected || *detected == config.encoder_codec) return std::nullopt;
    return detected;
}

std::optional<std::string> autocorrect_rtsp_codec(Database& database, CameraConfig& config) {
    const auto detected = differing_rtsp_codec(config);
    if (!detected) return std::nullopt;
    // Saved before config is touched: when this throws, config still holds the old codec.
    if (auto saved = save_encoder_codec(*database.lock(), *detected); !saved) throw AppError::database(saved.error());
    // Built before the assignment below, because it quotes the old codec.
    auto warning = "encoder_codec auto-corrected from '" + config.encoder_codec + "' to '" + *detected +
                   "' at start based on the camera's SDP";
    config.encoder_codec = *detected;
    return warning;
}

}  // namespace brix::camera
