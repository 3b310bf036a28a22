/*
 * Checks a camera configuration before the pipeline starts and returns the message of the first
 * rule broken. The checks run in a fixed order, from destination and camera type through the
 * numeric ranges to names, passphrase and protocol, so a record with several faults reports only
 * the earliest. Nothing is corrected or stored here.
 */
#include "services/camera/config/start_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "device/arch.hpp"
#include "services/camera/config/config_validation.hpp"
#include "services/camera/config/source_checks.hpp"
#include "services/camera/output_kind.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

bool within(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}

bool has_space_or_control(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass as control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

std::optional<std::string> range_refusal(std::string_view field, std::int64_t value, std::int64_t low,
                                         std::int64_t high) {
    // Both bounds are allowed values: a framerate of 120 passes and 121 is refused.
    if (within(value, low, high)) return std::nullopt;
    return fmt::format("{} must be {}-{}, got {}", field, low, high, value);
}

}  // namespace

std::optional<std::string> start_config_refusal(const CameraConfig& c, const std::optional<std::string>& arch) {
    const auto& host = c.destination_host;
    // An empty host is refused only when the configuration needs a destination; a host that is
    // present must be valid in either case.
    if (host.empty() && needs_destination(c)) return "destination_host must not be empty";
    if (!host.empty() && (has_space_or_control(host) || !is_valid_destination_host(host))) {
        return fmt::format("Invalid destination_host '{}'", host);
    }
    if (auto refusal = range_refusal("destination_port", c.destination_port, 1, 65535)) return refusal;
    // An unknown architecture skips this check instead of refusing the camera.
    if (c.camera_type == "rpicam" && arch && !device::arch_supports_csi(*arch)) {
        return "camera_type='rpicam' is Raspberry Pi CSI-only and is not available on N100/x86_64 installs; use "
               "rtsp, usb, v4l2, thermal, or rtp";
    }
    if (auto refusal = range_refusal("resolution_width", c.resolution_width, 1, 7680)) return refusal;
    if (auto refusal = range_refusal("resolution_height", c.resolution_height, 1, 7680)) return refusal;
    if (auto refusal = range_refusal("framerate", c.framerate, 1, 120)) return refusal;
    if (auto refusal = range_refusal("bitrate", c.bitrate, 1, 25000000)) return refusal;
    if (auto refusal = range_refusal("keyframe_interval", c.keyframe_interval, 1, 10)) return refusal;
    if (auto refusal = range_refusal("fec_percentage", c.fec_percentage, 10, 100)) return refusal;
    // Passing this also proves max_bitrate is positive, so the next check tests only its upper
    // limit: 500000 with 30000000 passes here and is refused there.
    if (c.min_bitrate <= 0 || c.min_bitrate >= c.max_bitrate) {
        return fmt::format("min_bitrate must be > 0 and < max_bitrate ({}), got {}", c.max_bitrate, c.min_bitrate);
    }
    if (c.max_bitrate > 25000000) {
        return fmt::format("max_bitrate must be > min_bitrate ({}) and <= 25000000, got {}", c.min_bitrate,
                           c.max_bitrate);
    }
    if (auto refusal = range_refusal("srt_latency", c.srt_latency, 50, 2000)) return refusal;
    // NaN compares false against both limits, so the range tests alone would let it through.
    if (!std::isfinite(c.camera_zoom) || c.camera_zoom < 1.0F || c.camera_zoom > 4.0F) {
        return fmt::format("camera_zoom must be a finite number between 1.0 and 4.0, got {}", c.camera_zoom);
    }
    // A blank name is treated as unset and passes.
    if (c.camera_type == "rpicam" && c.rpicam_camera_name && !text::trim(*c.rpicam_camera_name).empty()) {
        const std::string_view name = *c.rpicam_camera_name;
        // Trimming must not shorten the name: " cam" has 4 characters and trims to 3, so it is
        // refused.
        if (text::trim(name).size() != name.size() || !is_safe_camera_name(name)) {
            return "rpicam_camera_name must not contain whitespace or shell metachars";
        }
    }
    if (c.srt_passphrase) {
        if (auto refusal = srt_passphrase_refusal(*c.srt_passphrase)) return refusal;
    }
    if (!parse_output_kind(c.protocol)) {
        return fmt::format("protocol must be 'udp', 'srt', or 'rtsp', got '{}'", c.protocol);
    }
    return std::nullopt;
}

}  // namespace brix::camera
