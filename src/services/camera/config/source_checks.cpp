/*
 * Answers questions about capture devices, destination hosts and overlay names for a camera
 * configuration. The three warning functions return nothing when their check does not apply or
 * passes, and otherwise a sentence for the operator. Destination hosts are trimmed before they are
 * examined, and brackets are ignored when looking for a literal or loopback address. The
 * predicates at the end work on text alone and touch neither the file system nor the network.
 */
#include "services/camera/config/source_checks.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/name_lookup.hpp"
#include "services/camera/output_kind.hpp"
#include "text/ip_address.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

// Every type other than these two counts as sending, including an unknown one.
bool is_sending_camera(const CameraConfig& config) {
    return config.camera_type != "rtp" && config.camera_type != "rtsp";
}

// Every '[' at the start and every ']' at the end removed.
std::string_view strip_brackets(std::string_view host) {
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    return host;
}

bool device_exists(const std::filesystem::path& path) {
    // With the error code, a lookup that fails, for example for lack of permission, returns false
    // instead of throwing and so counts as absent.
    std::error_code ec;
    return std::filesystem::exists(path, ec);  // follows links
}

}  // namespace

bool system_resolves(const std::string& host, std::uint16_t port) {
    const auto found = platform::first_address(host, std::to_string(port), SOCK_STREAM);
    // A failed lookup and a lookup that found no address both give false.
    return found && found->has_value();
}

std::optional<std::string> missing_capture_device_warning(const CameraConfig& config, const Paths& paths) {
    if (config.camera_type != "v4l2" && config.camera_type != "usb") return std::nullopt;
    const auto device = text::trim(or_empty(config.usb_device));
    if (!device.empty()) {
        // A configured device that is missing is reported itself; /dev/video0 is checked only when
        // the field is unset or blank.
        if (device_exists(paths.at(device))) return std::nullopt;
        return fmt::format(
            "usb_device '{}' does not exist on this device \u2014 the config saved, but the pipeline "
            "will fail to start until the device is plugged in (or fall back to /dev/video0)",
            device);
    }
    if (device_exists(paths.at("/dev/video0"))) return std::nullopt;
    return "usb_device fallback /dev/video0 does not exist on this device - the config saved, but the pipeline will "
           "fail to start until you select the detected /dev/videoN for this camera";
}

std::optional<std::string> unresolved_destination_warning(const CameraConfig& config, const HostResolver& resolves) {
    if (!is_sending_camera(config)) return std::nullopt;
    const auto host = text::trim(config.destination_host);
    // Literal addresses need no name lookup, so the resolver is not called for them, with or
    // without brackets.
    if (host.empty() || text::IpAddress::parse(host) || text::IpAddress::parse(strip_brackets(host)))
        return std::nullopt;
    // The range is tested before the cast to 16 bits, which would turn 65537 into port 1. A port
    // outside it skips the lookup and gives the warning.
    const bool port_fits = config.destination_port >= 0 && config.destination_port <= 65535;
    if (port_fits && resolves(std::string(host), static_cast<std::uint16_t>(config.destination_port))) {
        return std::nullopt;
    }
    return fmt::format(
        "destination_host '{}' did not resolve \u2014 the config saved, but RTP/SRT packets will go "
        "nowhere until the hostname is reachable from the device",
        host);
}

std::optional<std::string> loopback_destination_warning(const CameraConfig& config) {
    if (parse_output_kind(config.protocol) != OutputKind::kUdp || !is_sending_camera(config)) return std::nullopt;
    const auto host = text::trim(config.destination_host);
    const auto bare = text::ascii_lower(strip_brackets(host));
    if (bare.empty()) return std::nullopt;
    const bool loopback = bare == "localhost" || bare.ends_with(".localhost") || bare == "::1" || bare == "0.0.0.0" ||
                          bare.starts_with("127.");
    if (!loopback) return std::nullopt;
    return fmt::format(
        "destination_host '{}' is loopback - external Zub Viewer will not receive UDP video until it is "
        "set to the Windows laptop IP",
        host);
}

bool is_camera_overlay_name(std::string_view name) {
    constexpr std::array<std::string_view, 3> kExact = {"tc358743", "tc358743-pi5", "tc358743-audio"};
    // Prefixes are case-sensitive and need no further match, so "imx219" is accepted through
    // "imx".
    constexpr std::array<std::string_view, 17> kPrefixes = {
        "ov",    "imx",     "ar0",   "ar1",  "irs",   "arducam-", "arducam_",   "innomaker-", "veye-",
        "veye_", "veyecam", "csimx", "cssc", "soho-", "hailo",    "uc-camera-", "waveshare-"};
    for (auto exact : kExact)
        if (name == exact) return true;
    for (auto prefix : kPrefixes)
        if (name.starts_with(prefix)) return true;
    return name.ends_with("-camera") || name.ends_with("_camera");
}

bool is_safe_device_path(std::string_view path) {
    // The explicit length 17 keeps the final NUL in the set; a view built from the literal alone
    // would end before it.
    return path.size() >= 5 && path.starts_with("/dev/") && path.find("..") == std::string_view::npos &&
           path.find_first_of(std::string_view("; !|$`(){}<>'\"\n\r\0", 17)) == std::string_view::npos;
}

bool is_valid_destination_host(std::string_view host) {
    if (host.empty()) return false;
    if (text::IpAddress::parse(host)) return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const auto address = text::IpAddress::parse(host.substr(1, host.size() - 2));
        return address && !address->is_v4();
    }
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace brix::camera
