/*
 * Builds the camera page's JSON by combining the stored configuration, the running pipeline, the
 * rpicam listing and what the device's file system shows. A board that cannot take CSI cameras is
 * answered at once with an empty listing; otherwise the answer is put off until the listing
 * arrives, and the same builder then runs on its text. The builder first settles the stored
 * values, because the source format, the selected camera and the codec shown fall back on them.
 * The CSI facts are gathered when the board supports them, the V4L2 devices either way.
 */
#include "api/camera/info.hpp"

#include <algorithm>
#include <array>

#include <boost/json.hpp>

#include "db/database.hpp"
#include "device/arch.hpp"
#include "device/board_model.hpp"
#include "http/answer_later.hpp"
#include "json/sorted_object.hpp"
#include "platform/directory_names.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/camera_store.hpp"
#include "services/camera/pipeline/stream_description.hpp"
#include "services/camera/rpicam_listing_pass.hpp"
#include "services/camera/source/boot_camera_setup.hpp"
#include "services/camera/source/rpicam_listing.hpp"
#include "services/camera/source/v4l2_devices.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::api {
namespace {

// Device paths, so they are mapped through Paths before they are read but shown to the page as
// written here.
constexpr std::array<std::string_view, 2> kTuningDirs = {"/usr/share/libcamera/ipa/rpi/vc4",
                                                         "/usr/share/libcamera/ipa/rpi/pisp"};

// What the stored configuration says; the factory size and codec when it cannot be read.
struct StoredCamera {
    // Empty when no camera name is stored or the stored one is blank; the first listed camera then
    // counts as selected.
    std::optional<std::string> camera_name;
    std::int32_t width = 1280;
    std::int32_t height = 720;
    std::int32_t framerate = 30;
    std::string encoder_codec = "h264";
};

// Returns the member defaults when the configuration cannot be loaded, so the caller has no
// failure to handle. The architecture goes along because the stored values are corrected for it.
StoredCamera stored_camera(const CameraRoutes& routes, const std::optional<std::string>& arch) {
    // The handle from lock() is a temporary that ends with this statement, so the database is not
    // held while the directories and devices are read later on.
    const auto config = camera::load_camera_config(*routes.database.lock(), arch);
    if (!config) return {};
    // A name of nothing but spaces trims to empty and is treated as no name. Kept as text it would
    // match no camera and be reported as missing.
    const auto name = text::trim(camera::or_empty(config->rpicam_camera_name));
    return {name.empty() ? std::nullopt : std::optional<std::string>(name), config->resolution_width,
            config->resolution_height, config->framerate, config->encoder_codec};
}

// The running pipeline's source, else the stored one.
camera::SourceFormat source_format(camera::CameraService& camera, const StoredCamera& stored) {
    // A pipeline may be running without an active configuration to show, or stop between the two
    // calls, so the optional is tested again before it is used.
    const auto active = camera.is_running() ? camera.active_config() : std::nullopt;
    if (!active) return {stored.width, stored.height, stored.framerate};
    return camera::running_source_format(*active);
}

// The result points into `cameras`, so that vector must outlive it and must not be changed
// meanwhile. Null means that no camera is listed or that the configured name matches none; a
// configured name never falls back to another camera.
const camera::CsiCamera* selected_camera(const std::vector<camera::CsiCamera>& cameras,
                                         const std::optional<std::string>& configured) {
    if (!configured) return cameras.empty() ? nullptr : &cameras.front();
    // The names are compared as optionals, and `configured` holds a value here, so a camera listed
    // without a name cannot match.
    const auto match = std::ranges::find(cameras, configured, &camera::CsiCamera::camera_name);
    return match == cameras.end() ? nullptr : &*match;
}

// The libcamera tuning files (*.json) of both Raspberry Pi pipelines, as device paths, sorted.
std::vector<std::string> tuning_files(const Paths& paths) {
    std::vector<std::string> files;
    for (const auto dir : kTuningDirs) {
        // A directory that cannot be listed counts as empty, which is the normal case for a
        // pipeline that is not installed.
        for (const auto& name : directory_names(paths.at(dir)).value_or(std::vector<std::string>{})) {
            auto path = std::string(dir) + "/" + name;
            // The path ends up in a JSON string, which must be UTF-8, while a Linux file name may
            // hold other bytes; such a file is left out.
            if (std::filesystem::path(name).extension() == ".json" && text::is_valid_utf8(path))
                files.push_back(std::move(path));
        }
    }
    // Sorted over both directories together by full path, so the files under pisp come before
    // those under vc4, whatever the order in kTuningDirs.
    std::ranges::sort(files);
    return files;
}

// Goes by the board's model text: "Raspberry Pi 5 Model B" gives 2, "Raspberry Pi 4 Model B" gives
// 1. A model that is empty or unknown also gives 1 as long as CSI is supported, and a board
// without CSI gives 0 before the text is looked at.
int cam_ports(bool csi_supported, std::string_view model) {
    if (!csi_supported) return 0;
    const bool two_ports = model.find("Raspberry Pi 5") != model.npos || model.find("Compute Module 5") != model.npos;
    return two_ports ? 2 : 1;
}

// An absent text becomes JSON null and an empty one stays an empty string, so the page can tell
// them apart.
boost::json::value text_or_null(const std::optional<std::string>& text) {
    return text ? boost::json::value(text->c_str()) : boost::json::value(nullptr);
}

// The order of the texts is kept, so a caller that wants them sorted sorts them first. An empty
// vector gives an empty array, not null.
boost::json::array string_array(const std::vector<std::string>& texts) {
    boost::json::array array;
    for (const auto& text : texts) array.emplace_back(text.c_str());
    return array;
}

// A camera listed without a name keeps its "camera_name" member, with null in it.
boost::json::object csi_camera_json(const camera::CsiCamera& camera) {
    return json::sorted_object({
        {"camera_name", text_or_null(camera.camera_name)},
        {"index", camera.index},
        {"modes", string_array(camera.modes)},
        {"sensor", boost::json::value(camera.sensor.c_str())},
    });
}

// The members are collected in a vector first because one of them depends on the mode.
boost::json::object mode_json(const camera::V4l2Mode& mode) {
    std::vector<json::Member> members{
        {"format", boost::json::value(mode.format.c_str())},
        {"height", mode.height},
        {"width", mode.width},
    };
    // Without a known rate "fps" is left out altogether, unlike the null that stands for a missing
    // driver or camera name.
    if (mode.rate) members.emplace_back("fps", *mode.rate);
    return json::sorted_object(std::move(members));
}

// An empty "modes" array can mean two things, no modes or none asked for; "modes_probed" goes
// along so the page can tell which.
boost::json::object device_json(const camera::V4l2Device& device) {
    boost::json::array modes;
    for (const auto& mode : device.modes) modes.emplace_back(mode_json(mode));
    return json::sorted_object({
        {"device", boost::json::value(device.device.c_str())},
        {"driver", text_or_null(device.driver)},
        {"modes", std::move(modes)},
        {"modes_probed", device.modes_probed},
        {"name", boost::json::value(device.name.c_str())},
    });
}

// Expects the listing to be empty or rpicam-hello's text, and reads the rest afresh on each call,
// so a deferred answer shows the state at the time it is made, not at the time of the request.
http::Response info_answer(const CameraRoutes& routes, const std::optional<std::string>& arch, bool csi_supported,
                           const std::string& listing) {
    const auto cameras = csi_supported ? camera::parse_rpicam_listing(listing) : std::vector<camera::CsiCamera>{};
    const auto stored = stored_camera(routes, arch);
    const auto source = source_format(routes.camera, stored);
    // Points into `cameras` above, which stays unchanged until the answer is built.
    const auto* selected = selected_camera(cameras, stored.camera_name);

    std::vector<std::string> overlays;
    std::vector<std::string> sensors;
    // On a board without CSI both lists stay empty and the boot configuration is not read. One
    // that cannot be read is parsed as empty text.
    if (csi_supported) {
        overlays = camera::configured_overlays(camera::read_boot_config(routes.paths).value_or(""));
        sensors = camera::installed_sensor_overlays(routes.paths);
    }
    const auto devices = camera::list_v4l2_devices(routes.paths);
    const auto model = device::board_model(routes.paths);
    const auto tuning = csi_supported ? tuning_files(routes.paths) : std::vector<std::string>{};
    const bool h265 = routes.camera.encoders().hevc_encoder().has_value();
    // The running pipeline's codec wins over the stored one: after h265 is saved while an h264
    // pipeline runs, this shows h264 until the pipeline changes.
    const auto active_codec = routes.camera.is_running() ? routes.camera.active_encoder_codec() : stored.encoder_codec;

    boost::json::array csi_cameras;
    for (const auto& camera : cameras) csi_cameras.emplace_back(csi_camera_json(camera));
    boost::json::array usb_devices;
    for (const auto& device : devices) usb_devices.emplace_back(device_json(device));
    const boost::json::value none = nullptr;
    // "configured_rpicam_camera_missing" needs a stored name that matched no camera. With no name
    // stored it is false even when the list is empty; the three "selected" and "sensor" members
    // are then null and "modes" is an empty array.
    return http::Response::json(
        200, json::sorted_object({
                 {"active_codec", boost::json::value(active_codec.c_str())},
                 {"approx_latency_ms", 120},
                 {"available_sensors", string_array(sensors)},
                 {"board_model", boost::json::value(model.c_str())},
                 {"cam_ports", cam_ports(csi_supported, model)},
                 {"configured_overlays", string_array(overlays)},
                 {"configured_rpicam_camera_missing", stored.camera_name.has_value() && selected == nullptr},
                 {"configured_rpicam_camera_name", text_or_null(stored.camera_name)},
                 {"csi_cameras", std::move(csi_cameras)},
                 {"csi_supported", csi_supported},
                 {"h265_encoder_available", h265},
                 {"modes", selected ? string_array(selected->modes) : boost::json::array()},
                 {"platform_arch", boost::json::value(arch.value_or("x86_64").c_str())},
                 {"preview_mode", "webrtc"},
                 {"selected_csi_camera_index", selected ? boost::json::value(selected->index) : none},
                 {"selected_csi_camera_name", selected ? text_or_null(selected->camera_name) : none},
                 {"sensor", selected ? boost::json::value(selected->sensor.c_str()) : none},
                 {"source_framerate", source.framerate},
                 {"source_resolution", json::sorted_object({{"height", source.height}, {"width", source.width}})},
                 {"tuning_files", string_array(tuning)},
                 {"usb_devices", std::move(usb_devices)},
             }));
}

}  // namespace

// An unknown architecture counts as supporting CSI, so the listing is still asked for; the answer
// then names the platform x86_64.
http::Response camera_info(const http::Request&, const CameraRoutes& routes) {
    const auto arch = device::platform_arch(routes.paths);
    const bool csi_supported = !arch || device::arch_supports_csi(*arch);
    if (!csi_supported) return info_answer(routes, arch, csi_supported, {});
    // The listing may wait on rpicam-hello: the answer is made once it is there.
    return http::answer_later(
        [&listing = routes.rpicam_listing](auto waiter) { listing.listing(std::move(waiter)); },
        [routes, arch](const auto& listing) { return info_answer(routes, arch, true, listing->get()); });
}

}  // namespace brix::api
