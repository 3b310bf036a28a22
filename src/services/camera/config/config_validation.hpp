// The value rules a camera configuration must pass before it is saved, in a fixed order (the
// first rule that fails gives the one message), with the field checks they use and the SIYI
// preset applied before them. A configuration that passes also passes the checks the pipeline
// makes when it starts, so what is saved can run. Blocking: may run the V4L2 mode probe.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"
#include "services/camera/camera_config.hpp"

namespace brix::camera {

// What the rules ask of the device.
struct ValidationHost {
    std::optional<std::string> arch;  // platform_arch
    // Whether a local H.265 encoder exists; asked only for a record that would encode H.265.
    std::function<bool()> has_local_hevc_encoder;
    // Where the camera writes HLS output: the one place a custom pipeline may write.
    std::filesystem::path hls_dir = {};
};

// The host of this device: its declared architecture, the process's encoder probe and the
// camera's HLS directory.
ValidationHost device_validation_host(const Paths& paths);

inline constexpr std::string_view kRtspUrlRefusal =
    "rtsp_url must be a rtsp:// or rtsps:// URL with no shell metachars (example: "
    "rtsp://192.168.144.25:8554/main.264)";

// An RTSP camera whose URL looks like a SIYI gimbal camera's gets passthrough and no display:
// it already sends H.264/H.265 a ground station takes as it is.
void apply_siyi_preset(CameraConfig& config);

// The success or the message of the first rule the record fails.
std::expected<void, std::string> validate_camera_config(const CameraConfig& config, const ValidationHost& host);

// The RTSP URL rule: rtsp:// or rtsps://, something after it, at most 512 ASCII bytes and no
// shell metacharacters.
bool is_ascii_max_512(std::string_view url);

// No declared architecture counts as CSI-capable.
bool platform_supports_csi(const std::optional<std::string>& arch);

// A libcamera camera id: at most 256 ASCII bytes without white space, control characters or
// shell metacharacters; the empty text passes.
bool is_safe_camera_name(std::string_view name);

// Code points of valid UTF-8 text.
std::size_t char_count(std::string_view text);

// Printable ASCII (space included) without double quotes or backslashes.
bool is_plain_ascii_text(std::string_view text);

// ASCII letters, digits, '_' and '-' only.
bool is_identifier_text(std::string_view text);

// The recording prefix rules (at most 24 characters, identifier characters), as their message.
std::optional<std::string> recording_prefix_refusal(std::string_view prefix);

// The message of a capture device path with characters a device path cannot hold.
std::string device_characters_refusal(std::string_view field);

// The SRT passphrase rules of the pipeline start (length, ASCII, characters), as its message.
std::optional<std::string> srt_passphrase_refusal(std::string_view passphrase);

}  // namespace brix::camera
