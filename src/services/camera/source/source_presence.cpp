/*
 * Gives reasons not to start a camera pipeline, as texts for the operator; an empty optional means
 * there is no objection. One entry point maps the camera type to a GStreamer source element, asks
 * the cache for it, and then for the passthrough chain where that applies. The other branches on
 * the same type, to a device node lookup or to a search of the rpicam-hello listing. A type that
 * neither knows passes, and an rpicam-hello that could not be run is not held against the camera.
 */
#include "services/camera/source/source_presence.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "services/camera/pipeline/pipeline_text.hpp"
#include "services/camera/source/encoder_probe.hpp"
#include "services/camera/source/rpicam_listing.hpp"
#include "services/camera/source/v4l2_caps.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

struct SourceElement {
    std::string_view element;
    std::string_view package;
};

// A type without a row here yields nothing, which missing_elements_refusal takes as no objection,
// so a new camera type is checked only once it is added.
std::optional<SourceElement> source_element(std::string_view type) {
    if (type == "rpicam") return SourceElement{"libcamerasrc", "gstreamer1.0-libcamera"};
    if (type == "usb" || type == "v4l2" || type == "thermal")
        return SourceElement{"v4l2src", "gstreamer1.0-plugins-good"};
    if (type == "rtp") return SourceElement{"udpsrc", "gstreamer1.0-plugins-good"};
    if (type == "rtsp") return SourceElement{"rtspsrc", "gstreamer1.0-plugins-good"};
    return std::nullopt;
}

std::string ascii_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Collects the absent elements of the whole chain before refusing, so the operator learns of them
// in one go: with the H.264 depayloader and parser absent the list reads "rtph264depay,
// h264parse".
std::optional<std::string> missing_passthrough_elements(const CameraConfig& config, ElementCache& elements) {
    // A codec text other than "h265" gets the H.264 chain, while the message shows the configured
    // text in capitals.
    const bool h265 = config.encoder_codec == "h265";
    const std::array<std::string_view, 4> chain =
        h265 ? std::array<std::string_view, 4>{"rtpjitterbuffer", "rtph265depay", "h265parse", "rtph265pay"}
             : std::array<std::string_view, 4>{"rtpjitterbuffer", "rtph264depay", "h264parse", "rtph264pay"};
    std::string missing;
    for (const auto element : chain) {
        if (elements.available(element)) continue;
        if (!missing.empty()) missing += ", ";
        missing += element;
    }
    if (missing.empty()) return std::nullopt;
    return fmt::format(
        "RTSP passthrough for {} requires missing GStreamer element(s): {}. Install "
        "gstreamer1.0-plugins-good/bad, gstreamer1.0-libav, gstreamer1.0-rtsp and restart brix.service",
        ascii_upper(config.encoder_codec), missing);
}

// With the error_code overload a failed lookup gives false instead of throwing, so a node that
// cannot be examined counts as absent.
bool exists(const Paths& paths, std::string_view device) {
    std::error_code ec;
    return std::filesystem::exists(paths.at(device), ec);  // follows links
}

// Unset and blank settings both fall back to the default. The result is a view that may point into
// the configured string, which must outlive it.
std::string_view device_or_default(const std::optional<std::string>& configured) {
    const auto trimmed = text::trim(or_empty(configured));
    return trimmed.empty() ? kDefaultVideoDevice : trimmed;
}

// Looks for "0 : " at the start of a line, after its indentation; a search anywhere in the line
// would also take "10 : " for camera 0.
bool lists_camera_zero(std::string_view listing) {
    for (std::size_t start = 0; start < listing.size();) {
        // Without a final line feed find gives npos, which min turns into the listing's size;
        // start then becomes size + 1 and the loop ends after that last line.
        const auto end = std::min(listing.find('\n', start), listing.size());
        auto line = listing.substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.starts_with("0 : ")) return true;
        start = end + 1;
    }
    return false;
}

// The first line listing camera 0, when rpicam-hello could be run; nothing when it could not.
std::optional<std::string> csi_camera_refusal(const CameraConfig& config) {
    const auto output = run_rpicam_list("1");
    // A timeout is the one error that goes on: it leaves the listing empty, so the check below
    // refuses. Other errors say nothing about the camera and raise no refusal.
    if (!output && output.error().code != std::errc::timed_out) return std::nullopt;
    const std::string listing = output.value_or("");
    if (!lists_camera_zero(listing)) {
        return "No CSI camera detected. Check the ribbon cable orientation (blue tab faces the Ethernet jack on a "
               "Pi 5, the USB ports on a Pi 4) and reseat both ends, or pick a different camera type (USB / IP "
               "camera over RTSP / RTP) in the dropdown above.";
    }
    const auto name = text::trim(or_empty(config.rpicam_camera_name));
    // Without a configured name a listing with camera 0 is enough; with one, the listing must hold
    // that name as well.
    if (name.empty() || listing_has_camera(listing, name)) return std::nullopt;
    return fmt::format(
        "Selected CSI camera '{}' was not detected by rpicam-hello. Re-scan cameras, pick one of the listed "
        "CAM0/CAM1 devices, or reseat the ribbon cable for that camera.",
        name);
}

}  // namespace

std::optional<std::string> missing_elements_refusal(const CameraConfig& config, ElementCache& elements) {
    const auto source = source_element(config.camera_type);
    if (!source) return std::nullopt;
    if (!elements.available(source->element)) {
        return fmt::format(
            "GStreamer element '{}' not installed on this image \u2014 apt install {} and restart brix.service",
            source->element, source->package);
    }
    // Reached only when rtspsrc is available, so a missing source element is reported before the
    // chain is looked at.
    if (config.camera_type == "rtsp" && config.rtsp_passthrough) return missing_passthrough_elements(config, elements);
    return std::nullopt;
}

// The message names the device as configured or defaulted, not the location it was looked up at
// under paths.
std::optional<std::string> missing_device_refusal(const CameraConfig& config, const Paths& paths) {
    const auto& type = config.camera_type;
    if (type == "usb" || type == "v4l2") {
        const auto device = device_or_default(config.usb_device);
        if (exists(paths, device)) return std::nullopt;
        return fmt::format(
            "Video capture device '{}' not present. Plug the USB/V4L2 camera into a USB port, or pick a different "
            "camera type.",
            device);
    }
    if (type == "thermal") {
        const auto device = device_or_default(config.thermal_device);
        if (exists(paths, device)) return std::nullopt;
        return fmt::format(
            "Thermal camera device '{}' not present. Connect the thermal camera, or pick a different camera type.",
            device);
    }
    if (type == "rpicam") return csi_camera_refusal(config);
    return std::nullopt;
}

}  // namespace brix::camera
