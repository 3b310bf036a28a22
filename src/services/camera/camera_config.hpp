// The camera configuration: how the camera is read, encoded and sent, and the operator's switches
// for recording, preview and on-screen display. One plain value, stored as the single row of
// camera_config (camera_store), exchanged with clients as JSON in the member order below.
// The record carries values only; the configuration API and the pipeline start check ranges.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

namespace brix::camera {

// What a client sees in place of a stored SRT passphrase: eight U+2022 BULLETs.
inline constexpr std::string_view kPassphraseMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

struct CameraConfig {
    bool enabled = false;
    std::string camera_type;
    std::int32_t resolution_width = 0;
    std::int32_t resolution_height = 0;
    std::int32_t framerate = 0;
    std::int32_t bitrate = 0;  // bit/s
    std::string protocol;
    std::string destination_host;
    std::int32_t destination_port = 0;
    bool hls_enabled = false;
    std::optional<std::string> custom_pipeline;
    std::optional<std::string> thermal_palette;
    std::optional<std::string> thermal_device;
    std::int32_t keyframe_interval = 0;  // seconds
    bool fec_enabled = false;
    std::int32_t fec_percentage = 0;
    bool adaptive_bitrate = false;
    std::int32_t min_bitrate = 0;
    std::int32_t max_bitrate = 0;
    bool intra_refresh = false;
    std::int32_t srt_latency = 0;  // ms
    std::optional<std::string> srt_passphrase;
    std::int32_t rtp_listen_port = 5600;
    bool flip_horizontal = false;
    bool flip_vertical = false;
    std::optional<std::string> usb_device;
    std::optional<std::string> v4l2_standard;
    std::optional<std::string> tuning_file;
    std::optional<std::string> rpicam_camera_name;
    std::optional<std::string> rtsp_url;
    bool rtsp_passthrough = false;
    bool passthrough_browser_preview = false;
    bool passthrough_inference = false;
    std::int32_t lens_fov_deg = 0;
    bool osd_enabled = false;
    std::string osd_callsign;
    std::string osd_font_size = default_osd_font_size();
    float camera_zoom = 1.0F;
    std::string encoder_speed_preset = default_speed_preset();
    std::string encoder_h264_profile = default_h264_profile();
    std::string encoder_codec = default_encoder_codec();
    bool preview_enabled = false;
    std::string recording_prefix;
    std::string osd_custom_text;
    std::string preview_resolution = default_preview_resolution();
    std::int32_t preview_quality = 45;
    std::string source_resolution = default_source_resolution();
    bool record_on_arm = false;
    std::uint32_t max_recording_mins = 0;
    std::uint32_t periodic_snapshot_secs = 0;

    // The members a JSON body may leave out (besides the optional texts): they keep the values
    // above.
    static constexpr std::array<std::string_view, 23> kDefaultedMembers{"rtp_listen_port",
                                                                        "flip_horizontal",
                                                                        "flip_vertical",
                                                                        "rtsp_passthrough",
                                                                        "passthrough_browser_preview",
                                                                        "passthrough_inference",
                                                                        "lens_fov_deg",
                                                                        "osd_enabled",
                                                                        "osd_callsign",
                                                                        "osd_font_size",
                                                                        "camera_zoom",
                                                                        "encoder_speed_preset",
                                                                        "encoder_h264_profile",
                                                                        "encoder_codec",
                                                                        "preview_enabled",
                                                                        "recording_prefix",
                                                                        "osd_custom_text",
                                                                        "preview_resolution",
                                                                        "preview_quality",
                                                                        "source_resolution",
                                                                        "record_on_arm",
                                                                        "max_recording_mins",
                                                                        "periodic_snapshot_secs"};

    static std::string default_encoder_codec() { return "h264"; }
    static std::string default_osd_font_size() { return "medium"; }
    static std::string default_source_resolution() { return "720p"; }
    static std::string default_preview_resolution() { return "360p"; }
    static std::string default_h264_profile() { return "baseline"; }
    static std::string default_speed_preset() { return "ultrafast"; }

    // The factory configuration, before the platform rewrite.
    static CameraConfig factory();

    // A whole JSON body, strictly: the refusal text names the key or value at fault.
    static std::expected<CameraConfig, std::string> deserialize(std::string_view body);

    // Compact JSON with every member in declaration order; camera_zoom keeps a fraction ("1.0").
    std::string to_json() const;

    // The copy a client is sent: a non-empty passphrase replaced by kPassphraseMask.
    CameraConfig masked_for_client() const;

    CameraConfig clone() const { return *this; }

    bool operator==(const CameraConfig&) const = default;
};

BOOST_DESCRIBE_STRUCT(CameraConfig, (),
                      (enabled, camera_type, resolution_width, resolution_height, framerate, bitrate, protocol,
                       destination_host, destination_port, hls_enabled, custom_pipeline, thermal_palette,
                       thermal_device, keyframe_interval, fec_enabled, fec_percentage, adaptive_bitrate, min_bitrate,
                       max_bitrate, intra_refresh, srt_latency, srt_passphrase, rtp_listen_port, flip_horizontal,
                       flip_vertical, usb_device, v4l2_standard, tuning_file, rpicam_camera_name, rtsp_url,
                       rtsp_passthrough, passthrough_browser_preview, passthrough_inference, lens_fov_deg, osd_enabled,
                       osd_callsign, osd_font_size, camera_zoom, encoder_speed_preset, encoder_h264_profile,
                       encoder_codec, preview_enabled, recording_prefix, osd_custom_text, preview_resolution,
                       preview_quality, source_resolution, record_on_arm, max_recording_mins, periodic_snapshot_secs))

// An optional text with absent read as empty.
inline std::string_view or_empty(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : "";
}

}  // namespace brix::camera
