/*
 * Checks a configured device path and turns the device's own mode list into a caps filter for the
 * pipeline text. The path check follows links to see where they end but hands back the path it was
 * given, or the default device. The caps part probes the device once, then searches the resulting
 * list twice: first for size and rate together, then for size alone. An empty suffix leaves the
 * pipeline without a filter, so a failed probe does not stop it from being built. No state is kept
 * between calls.
 */
#include "services/camera/source/v4l2_caps.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "services/camera/camera_log.hpp"
#include "services/camera/source/v4l2_modes.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera {
namespace {

// The canonical path as the device sees it: with the sysroot taken off when it lies below it.
std::string device_view(const Paths& paths, const std::filesystem::path& canonical) {
    // Without a sysroot the canonical path is already what the device sees.
    if (paths.sysroot().empty()) return canonical.string();
    std::error_code ec;
    const auto root = std::filesystem::canonical(paths.sysroot(), ec);
    const auto relative = canonical.lexically_relative(root);
    // With a sysroot of /srv/root, /srv/root/dev/video2 gives the relative path dev/video2 and
    // becomes /dev/video2. A path outside the sysroot gives one that begins with "..", and is kept
    // whole so that the caller's /dev/ test judges the real location.
    if (ec || relative.empty() || *relative.begin() == "..") return canonical.string();
    return "/" + relative.string();
}

struct FormatCaps {
    std::string_view media;
    int rank;  // lower is preferred
};

// Maps a pixel format code, in either letter case, to the GStreamer caps for it and its
// preference. A code without a row gives nothing, and choose_caps passes over its modes.
std::optional<FormatCaps> format_caps(std::string_view fourcc) {
    const auto code = text::ascii_lower(text::trim(fourcc));
    if (code == "mjpg" || code == "mjpeg") return FormatCaps{"image/jpeg", 0};
    if (code == "nv12") return FormatCaps{"video/x-raw,format=NV12", 1};
    if (code == "yuyv" || code == "yuy2") return FormatCaps{"video/x-raw,format=YUY2", 2};
    if (code == "uyvy") return FormatCaps{"video/x-raw,format=UYVY", 2};
    if (code == "grey" || code == "y800" || code == "y8") return FormatCaps{"video/x-raw,format=GRAY8", 3};
    if (code == "y16") return FormatCaps{"video/x-raw,format=GRAY16_LE", 4};
    if (code == "rgb3") return FormatCaps{"video/x-raw,format=RGB", 5};
    if (code == "bgr3") return FormatCaps{"video/x-raw,format=BGR", 5};
    return std::nullopt;
}

// A listed rate as whole frames per second.
std::optional<std::int32_t> whole_rate(const std::optional<double>& rate) {
    if (!rate) return std::nullopt;
    // Rounding lets a listed 29.97 match a configured 30. The clamp bounds the value before the
    // cast: 0.4 rounds to 0 and becomes 1, and 240 becomes 120.
    return static_cast<std::int32_t>(std::clamp(std::round(*rate), 1.0, 120.0));
}

// The best mode of the size: the first of the lowest rank; with_rate asks for the configured rate.
std::string choose_caps(const std::vector<V4l2Mode>& modes, std::int32_t width, std::int32_t height,
                        std::optional<std::int32_t> with_rate) {
    std::optional<FormatCaps> best;
    for (const auto& mode : modes) {
        // The listed sizes are unsigned and the configured ones signed; widening to 64 bits
        // compares both by value.
        if (std::int64_t{mode.width} != width || std::int64_t{mode.height} != height) continue;
        // A mode listed without a rate gives nothing here and so never equals a requested rate; it
        // can only be chosen in the search without one.
        if (with_rate && whole_rate(mode.rate) != with_rate) continue;
        const auto caps = format_caps(mode.format);
        // The strict comparison keeps the earlier mode on a tie: YUYV and UYVY share rank 2, so
        // the one the device lists first wins.
        if (caps && (!best || caps->rank < best->rank)) best = caps;
    }
    if (!best) return "";
    auto text = fmt::format(" ! {},width={},height={}", best->media, width, height);
    // Added only when a listed mode matched the rate, as in " !
    // image/jpeg,width=640,height=480,framerate=30/1"; otherwise the rate is left open.
    if (with_rate) text += fmt::format(",framerate={}/1", *with_rate);
    return text;
}

}  // namespace

std::string resolve_v4l2_device(const Paths& paths, std::string_view path) {
    const auto shown = text::sanitize_for_log(path);
    if (path.size() < 5 || !path.starts_with("/dev/")) {
        camera_log()->warn("Invalid thermal device path: {}, using default", shown);
        return std::string(kDefaultVideoDevice);
    }
    // Tested on the text, before any lookup, because an absent device returns early below and its
    // links cannot be followed. Names that merely contain two dots in a row are refused too.
    if (path.find("..") != std::string_view::npos) {
        camera_log()->warn("Device path traversal attempt: {}, using default", shown);
        return std::string(kDefaultVideoDevice);
    }
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(paths.at(path), ec);
    if (ec) return std::string(path);  // an absent device is used as configured
    const auto resolved = device_view(paths, canonical);
    if (!text::is_valid_utf8(resolved)) {
        camera_log()->warn("Device path contains invalid UTF-8: {}, using default", shown);
        return std::string(kDefaultVideoDevice);
    }
    if (!resolved.starts_with("/dev/")) {
        camera_log()->warn("Device path traversal attempt: {} resolved to {}, using default", shown,
                           text::sanitize_for_log(resolved));
        return std::string(kDefaultVideoDevice);
    }
    // Returns the link rather than its target, so a stable name stays in use even if the node
    // behind it gets another number.
    return std::string(path);
}

std::string v4l2_caps_suffix(std::string_view device, std::int32_t width, std::int32_t height, std::int32_t framerate) {
    if (!device.starts_with("/dev/") || device.find("..") != std::string_view::npos || width <= 0 || height <= 0) {
        return "";
    }
    const auto modes = probe_v4l2_modes(device);
    if (!modes) return "";
    // Rate counts before format: with YUYV at 30 and MJPG at 25 for the size, asking for 30 gives
    // YUY2, and asking for 15 finds no rate and falls back to MJPG by rank.
    if (auto caps = choose_caps(*modes, width, height, framerate); !caps.empty()) return caps;
    return choose_caps(*modes, width, height, std::nullopt);
}

}  // namespace brix::camera
