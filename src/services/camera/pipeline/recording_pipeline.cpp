#include "services/camera/pipeline/recording_pipeline.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/path_inside.hpp"
#include "services/camera/config/config_validation.hpp"
#include "services/camera/pipeline/output_branches.hpp"

namespace brix::camera {
namespace {

// The recording file, checked again here because a stored record can arrive without the
// configuration checks (a restored backup).
std::expected<std::string, std::string> recording_target(const std::filesystem::path& recordings_dir,
                                                         const CameraConfig& config, const std::string& path) {
    if (auto refusal = check_path_safe(path)) return std::unexpected(std::move(*refusal));
    if (auto refusal = recording_prefix_refusal(config.recording_prefix)) return std::unexpected(std::move(*refusal));
    std::error_code ec;
    const auto dir = std::filesystem::canonical(recordings_dir, ec);
    if (ec) {
        return std::unexpected(
            fmt::format("recordings directory {} cannot be resolved: {}", recordings_dir.string(), ec.message()));
    }
    const auto file = std::filesystem::weakly_canonical(path, ec);
    if (ec || !lies_inside(file, dir)) {
        return std::unexpected(fmt::format("recording path {} is outside the recordings directory", path));
    }
    return path;
}

}  // namespace

PipelineText recorder_pipeline(const std::filesystem::path& recordings_dir, const CameraConfig& config,
                               const std::string& path, std::uint16_t feed_port) {
    const auto target = recording_target(recordings_dir, config, path);
    if (!target) return std::unexpected(target.error());
    const bool h265 = is_h265(config);
    // A socket buffer of a few key frames, so the loopback feed loses nothing while the file
    // keeps up; the H.264 depayloader holds back what comes before the first key frame (the
    // H.265 one has no such switch); matroskamux takes H.264/H.265 only in the packetised form
    // the parser makes.
    return fmt::format(
        "udpsrc address=127.0.0.1 port={} buffer-size=8388608 "
        "caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name={},payload=96\" ! rtpjitterbuffer "
        "latency=200 ! {} ! {} ! matroskamux ! filesink location={}",
        feed_port, h265 ? "H265" : "H264", h265 ? "rtph265depay" : "rtph264depay wait-for-keyframe=true",
        h265 ? "h265parse" : "h264parse", *target);
}

}  // namespace brix::camera
