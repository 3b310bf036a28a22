/*
 * Turns a camera configuration into GStreamer launch text: build_pipeline picks a builder by
 * camera_type, the builder writes a source chain, and joined appends the encoder and output
 * segments. RTSP passthrough bypasses joined, because its stream arrives already encoded. The
 * property, flip and zoom helpers return fragments that bring their own leading blank or " ! ", so
 * an empty string drops the option without leaving a gap in the chain. Camera name, tuning path
 * and device path stand unquoted in the text and are therefore checked before they are formatted
 * in, since a blank or "!" would start a new property or element.
 */
#include "services/camera/pipeline/pipeline_text.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "device/arch.hpp"
#include "services/camera/camera_log.hpp"
#include "services/camera/config/config_validation.hpp"
#include "services/camera/config/source_checks.hpp"
#include "services/camera/pipeline/encoder_segment.hpp"
#include "services/camera/pipeline/output_branches.hpp"
#include "services/camera/pipeline/rtsp_passthrough.hpp"
#include "services/camera/source/v4l2_caps.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

// The trailing slash matters: without it a sibling such as "/usr/share/libcamera/ipa/rpi2/x.json"
// would pass the prefix test.
constexpr std::string_view kTuningDir = "/usr/share/libcamera/ipa/rpi/";

std::string raw_caps(const CameraConfig& config) {
    return fmt::format("video/x-raw,format=NV12,width={},height={},framerate={}/1", config.resolution_width,
                       config.resolution_height, config.framerate);
}

// The chain every decoded source ends in: scaled, converted and paced to the configured mode.
std::string normalised(const CameraConfig& config) {
    return "videoscale ! videoconvert ! videorate ! " + raw_caps(config);
}

// The source must end in raw video and carry no trailing " ! ". The output segment is built first,
// so a refusal there returns before the encoder segment is asked for.
PipelineText joined(const PipelineSite& site, const CameraConfig& config, const std::string& source) {
    auto output = output_branches(site, config);
    if (!output) return output;
    return source + " ! " + encoder_segment(config, site.encoders) + " ! " + *output;
}

// The device the V4L2 source reads, refused when it holds what a device path cannot.
std::expected<std::string, std::string> capture_device(const PipelineSite& site, std::string_view configured,
                                                       std::string_view field) {
    // The checks run on the resolved path, not on the configured one, because the resolved path is
    // what lands in the v4l2src text. The field name serves only the refusal message.
    auto device = resolve_v4l2_device(site.paths, configured);
    if (!is_safe_device_path(device) || check_path_safe(device)) {
        return std::unexpected(device_characters_refusal(field));
    }
    return device;
}

// Thermal cameras take their own device field; usb and v4l2 share usb_device, where a blank value
// means the default device. A TV norm is added for "v4l2" alone, and only for the all-lower or
// all-upper spelling: "Ntsc" adds nothing and leaves the driver's current norm.
PipelineText build_v4l2_pipeline(const PipelineSite& site, const CameraConfig& config) {
    const auto& type = config.camera_type;
    std::string_view configured;
    std::string norm;
    if (type == "thermal") {
        configured = config.thermal_device ? std::string_view(*config.thermal_device) : kDefaultVideoDevice;
    } else {
        const auto trimmed = text::trim(or_empty(config.usb_device));
        configured = trimmed.empty() ? kDefaultVideoDevice : trimmed;
        if (type == "v4l2") {
            const auto standard = text::trim(or_empty(config.v4l2_standard));
            if (standard == "ntsc" || standard == "NTSC") norm = " norm=NTSC";
            if (standard == "pal" || standard == "PAL") norm = " norm=PAL";
        }
    }
    // The device has to pass before v4l2_caps_suffix is called with it, and a refusal ends the
    // build here.
    const auto device = capture_device(site, configured, type == "thermal" ? "thermal_device" : "usb_device");
    if (!device) return std::unexpected(device.error());
    const auto caps = v4l2_caps_suffix(*device, config.resolution_width, config.resolution_height, config.framerate);
    return joined(site, config,
                  fmt::format("v4l2src device={}{}{} ! decodebin ! {}", *device, norm, caps, normalised(config)));
}

// The incoming stream is decoded and later encoded again, so depayloader, parser and decoder must
// all match the one codec choice; whatever is not H.265 is received as H.264. The port is clamped
// rather than refused: 0 becomes 1 and 70000 becomes 65535.
PipelineText build_rtp_pipeline(const PipelineSite& site, const CameraConfig& config) {
    const bool h265 = is_h265(config);
    const auto source = fmt::format(
        "udpsrc port={} caps=\"application/x-rtp,media=video,encoding-name={},payload=96\" ! rtpjitterbuffer "
        "latency=50 drop-on-latency=true ! {} ! {} ! {} ! {}",
        std::clamp(config.rtp_listen_port, 1, 65535), h265 ? "H265" : "H264", h265 ? "rtph265depay" : "rtph264depay",
        h265 ? "h265parse config-interval=-1" : "h264parse config-interval=-1", h265 ? "avdec_h265" : "avdec_h264",
        normalised(config));
    return joined(site, config, source);
}

// The order of the checks matters: a refused address ends the build, an empty one becomes the test
// pattern, and only then is passthrough considered, because that builder formats the address
// without testing for emptiness.
PipelineText build_rtsp_pipeline(const PipelineSite& site, const CameraConfig& config) {
    const auto address = rtsp_address(config);
    if (!address) return std::unexpected(address.error());
    if (address->empty()) {
        camera_log()->warn("rtsp_url is empty on camera_type=rtsp; substituting test pattern");
        return build_test_pipeline(site, config);
    }
    if (config.rtsp_passthrough) return build_rtsp_passthrough_pipeline(site, config);
    const auto source = fmt::format(
        "rtspsrc location=\"{}\" latency=50 drop-on-latency=true protocols=udp ! rtpjitterbuffer latency=50 "
        "drop-on-latency=true ! decodebin ! {}",
        *address, normalised(config));
    return joined(site, config, source);
}

// A rejected name is left out with a warning instead of failing the build, so libcamera then picks
// the camera itself.
std::string camera_name_property(const CameraConfig& config) {
    const auto name = text::trim(or_empty(config.rpicam_camera_name));
    if (name.empty()) return "";
    if (!is_safe_camera_name(name)) {
        camera_log()->warn("Ignoring unsafe libcamera camera-name {}", text::quoted(name));
        return "";
    }
    return fmt::format(" camera-name={}", name);
}

// The text is checked before the file system is touched. The file is looked up through site.paths,
// but the pipeline receives the path as configured.
std::string tuning_file_property(const PipelineSite& site, const CameraConfig& config) {
    const auto path = text::trim(or_empty(config.tuning_file));
    if (path.empty()) return "";
    if (!is_safe_tuning_path(path)) {
        camera_log()->warn("Ignoring unsafe libcamera tuning file path {}", text::quoted(path));
        return "";
    }
    // With an error code the lookup does not throw; an unreadable path counts as missing and the
    // property is left out.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(site.paths.at(path), ec)) {
        camera_log()->warn("libcamera tuning file {} does not exist; falling back to auto-select", text::quoted(path));
        return "";
    }
    return fmt::format(" tuning-file={}", path);
}

// Flipping both ways equals a half turn, so one rotate-180 element does the work of two flips.
std::string_view flip(const CameraConfig& config) {
    if (config.flip_horizontal && config.flip_vertical) return " ! videoflip method=rotate-180";
    if (config.flip_horizontal) return " ! videoflip method=horizontal-flip";
    if (config.flip_vertical) return " ! videoflip method=vertical-flip";
    return "";
}

// Converting a double outside the int32 range is undefined behaviour in C++, and clamp does not
// turn NaN into a number, so both are dealt with before the cast. Both limits are exactly
// representable as doubles.
std::int32_t saturating_int32(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int32_t>(std::clamp(value, double{std::numeric_limits<std::int32_t>::min()},
                                                double{std::numeric_limits<std::int32_t>::max()}));
}

// The even crop offset that centres the crop, never past the middle of the frame.
std::int32_t crop_offset(double margin, std::int32_t full) {
    // NV12 stores one chroma sample per 2x2 pixels, hence the rounding down to even. A 1280 wide
    // frame at 1.5x keeps 853 columns: the margin is 427, half of it 213, and the offset 212.
    const auto offset = saturating_int32(std::floor(margin * 0.5));
    if (offset < 0) return 0;
    // Cropping this much on both sides still leaves at least two pixels. It matters for tiny
    // frames: a width of 5 at 4x gives an offset of 2, but half is 1, rounded down to 0, so
    // nothing is cropped.
    const std::int32_t half = (full - 2) / 2;
    return std::min(offset - offset % 2, half - half % 2);
}

// A centred crop scaled back to the configured size: the digital zoom, at most 4x.
std::string zoom(const CameraConfig& config) {
    // A 1280x720 frame at 1.5x loses 212 columns on each side and 120 rows at top and bottom; the
    // remaining 856x480 is scaled back to 1280x720. NaN and infinity mean no zoom, and so does
    // anything up to 1.01, which saves a crop and a rescale nobody would see.
    double z = config.camera_zoom;
    if (!std::isfinite(z)) return "";
    z = std::max(z, 1.0);
    if (z > 4.0) {
        z = 4.0;
    } else if (z <= 1.01) {
        return "";
    }
    const auto width = config.resolution_width;
    const auto height = config.resolution_height;
    if (width < 4 || height < 4) return "";
    const double crop_width = std::floor(width / z);
    const double crop_height = std::floor(height / z);
    const auto left = crop_offset(width - crop_width, width);
    const auto top = crop_offset(height - crop_height, height);
    return fmt::format(
        " ! videocrop top={0} bottom={0} left={1} right={1} ! videoscale ! "
        "video/x-raw,width={2},height={3},format=NV12",
        top, left, width, height);
}

}  // namespace

// An empty address is a success here, not an error, so callers must test for it themselves.
std::expected<std::string, std::string> rtsp_address(const CameraConfig& config) {
    std::string address(text::trim(or_empty(config.rtsp_url)));
    if (!address.empty() && !is_ascii_max_512(address)) return std::unexpected(std::string(kRtspUrlRefusal));
    return address;
}

// The permitted characters hold no blank, quote or "!", so an accepted path can stand unquoted in
// the pipeline text.
bool is_safe_tuning_path(std::string_view path) {
    if (path.size() < 29 || !path.starts_with(kTuningDir) || !path.ends_with(".json")) return false;
    const bool plain = std::ranges::all_of(path, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '/' || c == '_';
    });
    if (!plain) return false;
    // Only a whole segment of ".." is refused: "a..b.json" passes, "/../" does not. After the last
    // segment end is path.size(), so start moves one past it and the loop ends.
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// Types are matched exactly, case included. An unknown type still yields a pipeline: the CSI
// camera where the platform supports it, otherwise the test pattern.
PipelineText build_pipeline(const PipelineSite& site, const CameraConfig& config) {
    const auto& type = config.camera_type;
    if (type == "rpicam") return build_rpicam_pipeline(site, config);
    if (type == "usb" || type == "v4l2" || type == "thermal") return build_v4l2_pipeline(site, config);
    if (type == "rtp") return build_rtp_pipeline(site, config);
    if (type == "rtsp") return build_rtsp_pipeline(site, config);
    if (type == "test") return build_test_pipeline(site, config);
    if (platform_supports_csi(device::platform_arch(site.paths))) {
        camera_log()->warn("Unknown camera_type '{}', falling back to rpicam pipeline", text::sanitize_for_log(type));
        return build_rpicam_pipeline(site, config);
    }
    camera_log()->warn(
        "Unknown camera_type '{}', falling back to test pipeline because Raspberry Pi CSI is unsupported on this host",
        text::sanitize_for_log(type));
    return build_test_pipeline(site, config);
}

// Flip and zoom come after the size caps, as the crop is computed from the configured size; zoom
// ends in caps of its own to restore that size for the encoder. The adaptive bitrate setting is
// only logged here and changes nothing in this source text.
PipelineText build_rpicam_pipeline(const PipelineSite& site, const CameraConfig& config) {
    const auto source = fmt::format(
        "libcamerasrc{}{} ! videoconvert ! videoscale ! videorate ! "
        "video/x-raw,width={},height={},framerate={}/1,format=NV12{}{}",
        camera_name_property(config), tuning_file_property(site, config), config.resolution_width,
        config.resolution_height, config.framerate, flip(config), zoom(config));
    if (config.adaptive_bitrate) {
        camera_log()->info("Adaptive bitrate enabled: initial={}bps, range={}..{}bps", config.bitrate,
                           config.min_bitrate, config.max_bitrate);
    }
    return joined(site, config, source);
}

PipelineText build_test_pipeline(const PipelineSite& site, const CameraConfig& config) {
    const auto source = fmt::format(
        "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=I420,width={},height={},framerate={}/1",
        config.resolution_width, config.resolution_height, config.framerate);
    return joined(site, config, source);
}

// The id is what stands between the last "(" and a closing ")" at the end of a line, so "0 :
// imx219 [3280x2464] (/base/imx219@10)" matches "/base/imx219@10" in full, never a part of it. A
// blank name is turned away first, or it would match a line ending in "()".
bool listing_has_camera(std::string_view listing, std::string_view name) {
    name = text::trim(name);
    if (name.empty()) return false;
    while (!listing.empty()) {
        const auto newline = listing.find('\n');
        const auto line = text::trim(listing.substr(0, newline));
        // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        listing.remove_prefix(newline == std::string_view::npos ? listing.size() : newline + 1);
        if (!line.ends_with(')')) continue;
        const auto open = line.rfind('(');
        if (open == std::string_view::npos) continue;
        if (text::trim(line.substr(open + 1, line.size() - open - 2)) == name) return true;
    }
    return false;
}

}  // namespace brix::camera
