/*
 * Checks a CameraConfig against the ranges, word lists and cross-field rules that must hold before
 * it is used, and answers with the text of the first rule broken. validate_camera_config runs the
 * rules in a fixed order and changes nothing in the record; the small text predicates above it do
 * the character checks. What depends on the device, such as its architecture, its H.265 encoder
 * and its HLS directory, comes in through a ValidationHost, which device_validation_host fills
 * from the running system. apply_siyi_preset is the one function here that edits a configuration.
 */
#include "services/camera/config/config_validation.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "device/arch.hpp"
#include "services/camera/config/custom_pipeline_guard.hpp"
#include "services/camera/config/source_checks.hpp"
#include "services/camera/output_kind.hpp"
#include "services/camera/pipeline/pipeline_site.hpp"
#include "services/camera/source/encoder_probe.hpp"
#include "services/camera/source/v4l2_modes.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

constexpr std::array<std::string_view, 5> kThermalPalettes = {"ironbow", "rainbow", "grayscale", "whitehot",
                                                              "blackhot"};

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
    return std::ranges::find(allowed, value) != allowed.end();
}

// Takes the braced lists written at the call sites, from which the array template cannot deduce N.
bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::ranges::find(allowed, value) != allowed.end();
}

// The 64-bit parameters hold every signed and unsigned 32-bit value unchanged, so a large unsigned
// setting is not taken for a negative one. Both ends are allowed.
bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}

bool is_blank(std::string_view text) {
    return text::trim(text).empty();
}

bool is_dev_path_prefix(std::string_view path) {
    return path.size() >= 5 && path.starts_with("/dev/");
}

// The list is built from kThermalPalettes, so a palette added there also appears in the message.
// The separator is left out only while names is still empty, giving "ironbow", "rainbow" and so on
// inside the brackets.
std::string palette_message() {
    std::string names;
    for (auto name : kThermalPalettes) names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", name);
    return "thermal_palette must be one of [" + names + "]";
}

using Result = std::expected<void, std::string>;

// The device rules shared by the thermal camera and the USB/V4L2 capture device.
Result check_capture_device(const std::optional<std::string>& device, std::string_view field,
                            std::string_view prefix_message) {
    const std::string_view path = or_empty(device);
    // An empty path passes: the device is optional, and the checks below apply only to one that
    // was named.
    if (path.empty()) return {};
    if (!is_dev_path_prefix(path)) return std::unexpected(std::string(prefix_message));
    if (!is_safe_device_path(path)) return std::unexpected(device_characters_refusal(field));
    // Comes last, so the device is asked about its modes only once the path is under /dev/ and its
    // characters are accepted.
    if (device_lists_no_capture_modes(path)) {
        return std::unexpected(
            fmt::format("{} exposes no video capture formats; choose the capture node (usually "
                        "video-index0), not a metadata/control node such as video-index1",
                        field));
    }
    return {};
}

}  // namespace

// Turns passthrough on and the on-screen display off for an RTSP camera whose URL contains one of
// the markers. Other configurations are left untouched; passthrough already on is not turned off.
void apply_siyi_preset(CameraConfig& config) {
    if (config.camera_type != "rtsp" || !config.rtsp_url) return;
    // Only this copy is lowered for the search, so "/MAIN.264" matches too while the stored URL
    // keeps its case.
    const auto url = text::ascii_lower(*config.rtsp_url);
    for (const std::string_view marker : {"192.168.144.25", "siyi", ":8554/main.264", "/main.264"}) {
        if (url.find(marker) != std::string::npos) {
            config.rtsp_passthrough = true;
            config.osd_enabled = false;
            return;
        }
    }
}

bool is_ascii_max_512(std::string_view url) {
    if (url.size() > 512 || std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return false;
    }
    std::string_view rest;
    if (url.starts_with("rtsp://")) {
        rest = url.substr(7);
    } else if (url.starts_with("rtsps://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    // The &, ? and = of a query string are not in this list, so camera URLs with parameters pass.
    // Spaces and control characters are refused by the comparison below, which relies on bytes
    // from 0x80 up being gone already, as a signed char would make them negative.
    constexpr std::string_view kRefused = "!\"$();<>\\`{}|";
    return !rest.empty() && std::ranges::none_of(rest, [&](char c) {
        return c <= 0x20 || c == 0x7F || kRefused.find(c) != std::string_view::npos;
    });
}

// An unknown architecture counts as supporting CSI, so a failed detection does not block the
// rpicam camera.
bool platform_supports_csi(const std::optional<std::string>& arch) {
    return !arch || device::arch_supports_csi(*arch);
}

// An empty name passes here, and the limit of 256 is in bytes. The cast to unsigned keeps bytes
// from 0x80 up from comparing as negative, so they are refused for what they are.
bool is_safe_camera_name(std::string_view name) {
    constexpr std::string_view kRefused = "!\"$';<>\\`{|}";
    return name.size() <= 256 && std::ranges::none_of(name, [&](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte >= 0x80 || byte <= 0x20 || byte == 0x7F || kRefused.find(c) != std::string_view::npos;
           });
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "é" is C3 A9:
// C3 is counted and A9 is not, which gives 1. The text is not checked for being valid UTF-8.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Allows 0x20 to 0x7E without the double quote and the backslash. Bytes from 0x80 up fail whether
// char is signed or not: they are either negative or above 0x7E. Empty text passes.
bool is_plain_ascii_text(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
}

bool is_identifier_text(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// An empty prefix passes both checks. Length is tested first, so a prefix that is both too long
// and misspelt gets the length message.
std::optional<std::string> recording_prefix_refusal(std::string_view prefix) {
    if (char_count(prefix) > 24) return "recording_prefix must be 24 characters or fewer";
    if (!is_identifier_text(prefix)) return "recording_prefix must be alphanumeric, underscore, or dash only";
    return std::nullopt;
}

std::string device_characters_refusal(std::string_view field) {
    return fmt::format("{} contains invalid characters", field);
}

ValidationHost device_validation_host(const Paths& paths) {
    return ValidationHost{
        .arch = device::platform_arch(paths),
        .has_local_hevc_encoder = [] { return EncoderProbe::for_process().hevc_encoder().has_value(); },
        .hls_dir = hls_directory(paths),
    };
}

// Returns the reason for a refusal, or nothing when the passphrase is acceptable. The messages
// give its length or one refused character, never the whole text.
std::optional<std::string> srt_passphrase_refusal(std::string_view passphrase) {
    // The length is in bytes, which equals characters for the ASCII text the next check demands.
    // Five two-byte letters make 10 bytes, pass here and are refused there.
    if (passphrase.size() < 10 || passphrase.size() > 79) {
        return fmt::format("srt_passphrase must be 10-79 characters, got {}", passphrase.size());
    }
    if (std::ranges::any_of(passphrase, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return "srt_passphrase must contain only ASCII characters";
    }
    // Must follow the ASCII check: where char is signed, a byte from 0x80 up is below 0x20 and
    // would be reported as a control character.
    if (std::ranges::any_of(passphrase, [](char c) { return c < 0x20 || c == 0x7F; })) {
        return "srt_passphrase contains a disallowed control character";
    }
    // Stricter than the URL list: space, &, ?, =, # and / are refused as well. The punctuation
    // left is * + , - . : @ ^ _ and ~.
    constexpr std::string_view kRefused = " !\"#$%&'()/;<=>?[\\]`{|}";
    if (const auto at = passphrase.find_first_of(kRefused); at != std::string_view::npos) {
        return fmt::format("srt_passphrase contains disallowed character '{}'", passphrase[at]);
    }
    return std::nullopt;
}

// Stops at the first failure, so the order of the checks decides which message a record with
// several faults gets. Some later checks rely on earlier ones having passed.
std::expected<void, std::string> validate_camera_config(const CameraConfig& c, const ValidationHost& host) {
    const auto fail = [](std::string message) { return std::unexpected(std::move(message)); };
    const auto& type = c.camera_type;

    if (!in_range(c.resolution_width, 160, 3840)) return fail("resolution_width must be between 160 and 3840");
    if (!in_range(c.resolution_height, 120, 2160)) return fail("resolution_height must be between 120 and 2160");
    if (!in_range(c.framerate, 1, 120)) return fail("framerate must be between 1 and 120");
    if (!in_range(c.bitrate, 100000, 25000000)) return fail("bitrate must be between 100000 and 25000000");
    if (!in_range(c.destination_port, 1, 65535)) return fail("destination_port must be between 1 and 65535");
    // An empty host is refused only when needs_destination asks for one. A host that is given is
    // checked below even where the output does not need it.
    if (c.destination_host.empty() && needs_destination(c)) {
        return fail("destination_host is required");
    }
    // The host goes into the SDP file's header lines: no line breaks, nothing but an address or a name.
    if (!c.destination_host.empty() && !is_valid_destination_host(c.destination_host)) {
        return fail(fmt::format("Invalid destination_host '{}'", c.destination_host));
    }
    const auto kind = parse_output_kind(c.protocol);
    // Returning here is what allows kind to be dereferenced below, in the RTSP rule and again in
    // the FEC rule.
    if (!kind) return fail("protocol must be 'udp', 'srt', or 'rtsp'");
    if (*kind == OutputKind::kRtsp && type != "rtsp") {
        return fail("protocol='rtsp' (server mode) requires camera_type='rtsp'; pick udp / srt for non-RTSP cameras");
    }
    if (!one_of(type, {"rpicam", "thermal", "rtp", "rtsp", "usb", "v4l2", "test"})) {
        return fail("camera_type must be 'rpicam', 'thermal', 'rtp', 'rtsp', 'usb', 'v4l2', or 'test'");
    }
    // An empty URL fails too, having neither scheme, so an RTSP camera cannot be saved without an
    // address.
    if (type == "rtsp" && !is_ascii_max_512(or_empty(c.rtsp_url))) return fail(std::string(kRtspUrlRefusal));
    if (type == "rpicam" && !platform_supports_csi(host.arch)) {
        return fail(
            "camera_type='rpicam' is Raspberry Pi CSI-only and is not available on N100/x86_64 installs; use "
            "rtsp, usb, v4l2, thermal, or rtp");
    }
    // A missing or blank name passes and is not looked at further. Any other name must equal its
    // trimmed form, so "cam " is refused rather than quietly trimmed.
    if (type == "rpicam" && c.rpicam_camera_name && !is_blank(*c.rpicam_camera_name) &&
        (text::trim(*c.rpicam_camera_name) != *c.rpicam_camera_name || !is_safe_camera_name(*c.rpicam_camera_name))) {
        return fail(
            "rpicam_camera_name must be the ASCII camera id from rpicam-hello --list-cameras, with no "
            "whitespace or shell metachars");
    }
    if (c.rtsp_passthrough && type != "rtsp") {
        return fail(
            "rtsp_passthrough requires camera_type=rtsp (it skips decode + re-encode for an IP camera that "
            "already emits H.264/H.265). Set camera_type to 'rtsp' first, or turn passthrough off.");
    }
    // Passthrough does not encode, so the codec here describes what the camera sends. No local
    // encoder is needed for it, which the H.265 check further down takes into account.
    if (c.rtsp_passthrough && c.encoder_codec != "h264" && c.encoder_codec != "h265") {
        return fail(
            "rtsp_passthrough only supports encoder_codec=h264 or h265 \u2014 the value must match the codec "
            "the camera is actually emitting over RTSP. If you don't know which, run `ffprobe <rtsp_url>` "
            "from a workstation and pick based on the 'Video:' line.");
    }
    if (!c.rtsp_passthrough && c.passthrough_browser_preview) {
        return fail(
            "passthrough_browser_preview requires rtsp_passthrough=true. The browser preview is a decode fork "
            "off the passthrough tee \u2014 without passthrough there's no tee to fork from. Turn "
            "rtsp_passthrough on first, or clear passthrough_browser_preview.");
    }
    if (!c.rtsp_passthrough && c.passthrough_inference) {
        return fail(
            "passthrough_inference requires rtsp_passthrough=true. The Hailo inference fork is a decode branch "
            "off the passthrough tee \u2014 without passthrough there's no tee to fork from. Turn "
            "rtsp_passthrough on first, or clear passthrough_inference.");
    }
    // Zero is let through as the value for no dewarp. 1 to 59 and anything above 240 are refused.
    if (c.lens_fov_deg != 0 && !in_range(c.lens_fov_deg, 60, 240)) {
        return fail(
            "lens_fov_deg must be 0 (no dewarp) or in the range 60..=240 degrees \u2014 typical fisheye SKUs "
            "are 110/120/140/150/160/170/180/200/220.");
    }
    if (!in_range(c.rtp_listen_port, 1, 65535)) return fail("rtp_listen_port must be between 1 and 65535");
    if (!in_range(c.keyframe_interval, 1, 10)) return fail("keyframe_interval must be between 1 and 10");
    if (!in_range(c.fec_percentage, 10, 100)) return fail("fec_percentage must be between 10 and 100");
    if (!in_range(c.min_bitrate, 100000, 25000000)) return fail("min_bitrate must be between 100000 and 25000000");
    if (!in_range(c.max_bitrate, 100000, 25000000)) return fail("max_bitrate must be between 100000 and 25000000");
    // Both rates are already within 100000 to 25000000, so only their order is left to check.
    // Equal rates get past this line and are refused next: 5000000 for both fails.
    if (c.min_bitrate > c.max_bitrate) return fail("min_bitrate must not exceed max_bitrate");
    // The pipeline needs a range to adapt in.
    if (c.min_bitrate == c.max_bitrate) {
        return fail(
            fmt::format("min_bitrate must be > 0 and < max_bitrate ({}), got {}", c.max_bitrate, c.min_bitrate));
    }
    if (!in_range(c.srt_latency, 50, 2000)) return fail("srt_latency must be between 50 and 2000");
    if (c.srt_passphrase) {
        if (auto refusal = srt_passphrase_refusal(*c.srt_passphrase)) return fail(std::move(*refusal));
    }
    if (char_count(c.osd_callsign) > 16) return fail("osd_callsign must be 16 characters or fewer");
    if (!is_plain_ascii_text(c.osd_callsign)) {
        return fail("osd_callsign must be printable ASCII without quotes or backslashes");
    }
    if (!one_of(c.osd_font_size, {"small", "medium", "large"})) {
        return fail("osd_font_size must be 'small', 'medium', or 'large'");
    }
    // The finite check is needed for NaN, which compares false with both limits and would
    // otherwise pass.
    if (!std::isfinite(c.camera_zoom) || c.camera_zoom < 1.0F || c.camera_zoom > 4.0F) {
        return fail("camera_zoom must be a finite number between 1.0 and 4.0");
    }
    if (!one_of(c.encoder_speed_preset, {"ultrafast", "superfast", "veryfast"})) {
        return fail("encoder_speed_preset must be 'ultrafast', 'superfast', or 'veryfast'");
    }
    if (!one_of(c.encoder_h264_profile, {"baseline", "main", "high"})) {
        return fail("encoder_h264_profile must be 'baseline', 'main', or 'high'");
    }
    if (!one_of(c.encoder_codec, {"h264", "h265"})) return fail("encoder_codec must be 'h264' or 'h265'");
    // The encoder lookup is the last operand, so it runs only for H.265 without passthrough. An
    // RTSP passthrough stream keeps H.265 even on a device that has no encoder for it.
    if (c.encoder_codec == "h265" && !(c.rtsp_passthrough && type == "rtsp") && !host.has_local_hevc_encoder()) {
        return fail(
            "encoder_codec=h265 refused \u2014 no local H.265 encoder (VAAPI HEVC or x265enc) is available on "
            "this image. Install the VAAPI/x265 GStreamer plugins or pick h264.");
    }
    if (auto refusal = recording_prefix_refusal(c.recording_prefix)) return fail(std::move(*refusal));
    if (char_count(c.osd_custom_text) > 40) return fail("osd_custom_text must be 40 characters or fewer");
    if (!is_plain_ascii_text(c.osd_custom_text)) {
        return fail("osd_custom_text must be printable ASCII without quotes or backslashes");
    }
    if (!one_of(c.preview_resolution, {"360p", "540p", "720p"})) {
        return fail("preview_resolution must be '360p', '540p', or '720p'");
    }
    if (!in_range(c.preview_quality, 1, 100)) return fail("preview_quality must be between 1 and 100");
    if (!one_of(c.source_resolution, {"720p", "1080p"})) return fail("source_resolution must be '720p' or '1080p'");
    // Decided by the traits of the output kind rather than the protocol name, so a new kind states
    // there whether it carries FEC.
    if (c.fec_enabled && !output_traits(*kind).carries_fec) return fail("FEC is only supported with UDP protocol");
    // The capture device and palette are checked only for the camera type that uses them. A stale
    // thermal_device does not stop a USB configuration from being accepted.
    if (type == "thermal") {
        if (auto checked =
                check_capture_device(c.thermal_device, "thermal_device", "thermal_device must be a /dev/ device path");
            !checked) {
            return checked;
        }
        const std::string_view palette = or_empty(c.thermal_palette);
        if (!palette.empty() && !one_of(palette, kThermalPalettes)) return fail(palette_message());
    }
    if (type == "usb" || type == "v4l2") {
        if (auto checked = check_capture_device(c.usb_device, "usb_device",
                                                "usb_device must be a /dev/ device path (e.g. /dev/video0)");
            !checked) {
            return checked;
        }
    }
    // Checked for every camera type, unlike the device paths. Case is ignored but surrounding
    // space is not: "PAL" passes and " pal" fails. The record keeps the spelling it came with.
    if (c.v4l2_standard && !c.v4l2_standard->empty() &&
        (text::trim(*c.v4l2_standard) != *c.v4l2_standard ||
         !one_of(text::ascii_lower(*c.v4l2_standard), {"pal", "ntsc"}))) {
        return fail("v4l2_standard must be 'pal' or 'ntsc'");
    }
    // An empty text counts as no custom pipeline. The guard gets the host's HLS directory along
    // with the text, and its refusal is passed on unchanged.
    if (c.custom_pipeline && !c.custom_pipeline->empty()) {
        if (auto refusal = validate_custom_pipeline(*c.custom_pipeline, host.hls_dir)) return fail(std::move(*refusal));
    }
    return {};
}

}  // namespace brix::camera
