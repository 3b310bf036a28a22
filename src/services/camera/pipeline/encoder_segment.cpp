/*
 * Builds the encoder part of a GStreamer pipeline description as text. encoder_segment picks the
 * codec, then the encoder: for H.264 the V4L2 one, then VA-API, then x264; for H.265 a VA encoder,
 * then x265. The helpers turn the configuration into the values those texts share, and every text
 * ends in the parser for its codec.
 */
#include "services/camera/pipeline/encoder_segment.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "services/camera/pipeline/output_branches.hpp"

namespace brix::camera {
namespace {

// With config-interval=-1 the parameter sets accompany every key frame, so a receiver that joins
// midway can start decoding at the next one.
constexpr std::string_view kH264Out =
    "h264parse config-interval=-1 ! video/x-h264,alignment=au,stream-format=byte-stream";
constexpr std::string_view kH265Out =
    "h265parse config-interval=-1 ! video/x-h265,alignment=au,stream-format=byte-stream";

// Encoders take whole kbit/s, never below 300.
std::int32_t kbps(const CameraConfig& config) {
    // Integer division drops the rest: 2500999 bit/s gives 2500, while 250000 gives 250 and is
    // raised to 300.
    return std::max(config.bitrate / 1000, 300);
}

// Frames between key frames; wide enough that no stored pair of values overflows.
std::int64_t gop(const CameraConfig& config) {
    // 30 frames a second with an interval of 2 gives 60. The first factor is widened before the
    // multiplication, not the product after it.
    return std::int64_t{config.framerate} * config.keyframe_interval;
}

std::string_view speed_preset(const CameraConfig& config) {
    return config.encoder_speed_preset.empty() ? "ultrafast" : std::string_view(config.encoder_speed_preset);
}

std::string_view profile(const CameraConfig& config) {
    return config.encoder_h264_profile.empty() ? "baseline" : std::string_view(config.encoder_h264_profile);
}

std::string hevc_segment(const CameraConfig& config, const EncoderProbe& encoders) {
    const auto& encoder = encoders.hevc_encoder();
    // The two elements name the key-frame distance differently, hence the property chosen below.
    if (encoder == "vah265enc" || encoder == "vaapih265enc") {
        return fmt::format(
            "videoconvert ! video/x-raw,format=NV12 ! {} rate-control=cbr bitrate={} {}={} ! video/x-h265,profile=main "
            "! {}",
            *encoder, kbps(config), *encoder == "vah265enc" ? "key-int-max" : "keyframe-period", gop(config),
            access_unit_parser(config));
    }
    // Without any H.265 encoder the x265 text still stands: the start reports the missing element.
    return fmt::format(
        "videoconvert ! x265enc tune=zerolatency speed-preset={} bitrate={} key-int-max={} ! video/x-h265,profile=main "
        "! {}",
        speed_preset(config), kbps(config), gop(config), kH265Out);
}

std::string v4l2h264enc_segment(const CameraConfig& config) {
    // This control takes bits per second, so the rounded and floored kbit/s are scaled back up:
    // 300 becomes 300000.
    const auto bits_per_second = static_cast<std::uint64_t>(kbps(config)) * 1000;
    const std::string& p = config.encoder_h264_profile;
    // The driver wants the profile as a number, the caps want it as text; an empty setting means
    // baseline in both.
    const int profile_code = p == "high" ? 4 : p == "main" ? 2 : 0;
    // The GOP length goes to one of two controls, depending on intra refresh. Bitrate mode 0 is
    // variable, 1 constant. Without (string), GStreamer would read 4.1 as a number and the level
    // would not match.
    return fmt::format(
        "videoconvert ! v4l2h264enc extra-controls=\"controls,repeat_sequence_header=1,video_bitrate={},{}={},"
        "h264_profile={},video_bitrate_mode={}\" capture-io-mode=auto ! video/x-h264,profile={},level=(string)4.1 ! {}",
        bits_per_second, config.intra_refresh ? "h264_intra_refresh_period" : "h264_i_frame_period", gop(config),
        profile_code, config.adaptive_bitrate ? 0 : 1, profile(config), kH264Out);
}

}  // namespace

std::string_view access_unit_parser(const CameraConfig& config) {
    return is_h265(config) ? kH265Out : kH264Out;
}

std::string encoder_segment(const CameraConfig& config, const EncoderProbe& encoders) {
    if (is_h265(config)) return hevc_segment(config, encoders);
    if (encoders.v4l2h264enc_available()) return v4l2h264enc_segment(config);
    if (const auto& vaapi = encoders.h264_vaapi_encoder()) {
        return fmt::format(
            "videoconvert ! video/x-raw,format=NV12 ! {} rate-control=cbr bitrate={} {}={} ! video/x-h264,profile={} "
            "! {}",
            *vaapi, kbps(config), *vaapi == "vah264enc" ? "key-int-max" : "keyframe-period", gop(config),
            profile(config), kH264Out);
    }
    // The software fallback. sliced-threads cuts each picture into several slices, the case
    // payloader() allows for by not repeating the parameter sets.
    return fmt::format(
        "videoconvert ! x264enc tune=zerolatency speed-preset={} bitrate={} key-int-max={} intra-refresh={} "
        "byte-stream=true threads=0 sliced-threads=true ! video/x-h264,profile={} ! {}",
        speed_preset(config), kbps(config), gop(config), config.intra_refresh, profile(config), kH264Out);
}

}  // namespace brix::camera
