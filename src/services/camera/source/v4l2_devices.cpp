/*
 * Walks the kernel's video4linux entries and builds the list of cameras to offer. A first pass
 * reads name and driver from sysfs, drops board nodes and gives each remaining node its stable
 * path; the list is then sorted by node number. A second pass matches path, name and driver
 * against the known kinds and probes only the devices that match. It relies on the first pass,
 * since the stable path often carries the words the match looks for. Entries that cannot be read
 * are left out, while a probe that fails leaves its device listed without modes.
 */
#include "services/camera/source/v4l2_devices.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "logger/process_log.hpp"
#include "platform/directory_names.hpp"
#include "platform/text_file.hpp"
#include "services/camera/config/source_checks.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera {
namespace {

namespace fs = std::filesystem;

// Compared as substrings of lower-cased text, so entries of this and the next two lists must be in
// lower case or they would never match.
constexpr std::array<std::string_view, 7> kBoardNodeNames = {"bcm2835-codec", "bcm2835-isp", "metadata", "rpi-hevc-dec",
                                                             "pispbe",        "rp1-cfe",     "unicam"};
constexpr std::array<std::string_view, 6> kBoardNodeDrivers = {"bcm2835-codec", "bcm2835-isp", "rp1-cfe",
                                                               "pisp-be",       "pispbe",      "unicam"};
// Thermal cameras and analogue grabbers, by what their path, name or driver says.
constexpr std::array<std::string_view, 16> kProbedKinds = {"thermal",
                                                           "kurbas",
                                                           "flir",
                                                           "seek",
                                                           "lepton",
                                                           "topdon",
                                                           "easycap",
                                                           "usbtv",
                                                           "stk1160",
                                                           "em28",
                                                           "cvbs",
                                                           "composite",
                                                           "analog",
                                                           "usb 2.0 video capture",
                                                           "usb2.0 video capture",
                                                           "av to usb"};
// The order is the preference: stable_path returns from the first directory that has a fitting
// link.
constexpr std::array<std::string_view, 2> kLinkDirs = {"/dev/v4l/by-id", "/dev/v4l/by-path"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
    return std::ranges::any_of(needles, [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

// N of a "videoN" entry.
std::optional<std::uint32_t> video_number(std::string_view name) {
    if (!name.starts_with("video")) return std::nullopt;
    const auto digits = name.substr(5);
    // Entries such as "video" and "video1a" give nothing, while "video12" gives 12.
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto number = text::parse_unsigned(digits);
    // Refused rather than cut down by the cast, which would turn 4294967296 into 0 and name
    // another node.
    if (!number || *number > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

// The driver link's target name, else the DRIVER= line of the device's uevent.
std::optional<std::string> node_driver(const fs::path& entry) {
    std::error_code ec;
    // Reads the link's text without following it; its last part is the driver, so
    // "../../bus/usb/drivers/uvcvideo" gives "uvcvideo".
    const auto target = fs::read_symlink(entry / "device" / "driver", ec);
    if (!ec) {
        const auto name = target.filename().string();
        const auto trimmed = text::is_valid_utf8(name) ? text::trim(name) : std::string_view();
        if (!trimmed.empty()) return std::string(trimmed);
    }
    // Reached when the link is absent or its name is blank or not valid UTF-8. Without a usable
    // line here either, the driver stays unknown, and the node is judged by its name alone.
    const auto uevent = read_text_file(entry / "device" / "uevent");
    if (!uevent) return std::nullopt;
    for (const auto line : text::trimmed_lines(*uevent)) {
        if (!line.starts_with("DRIVER=")) continue;
        const auto driver = text::trim(line.substr(7));
        if (!driver.empty()) return std::string(driver);
    }
    return std::nullopt;
}

// One match in either name or driver is enough: a node called "bcm2835-isp-capture0" is dropped
// even when its driver could not be read.
bool is_board_node(std::string_view name, const std::optional<std::string>& driver) {
    return contains_any(text::ascii_lower(name), kBoardNodeNames) ||
           (driver && contains_any(text::ascii_lower(*driver), kBoardNodeDrivers));
}

// The smallest /dev/v4l link that resolves to the node, by-id before by-path; the node itself
// without one.
std::string stable_path(const Paths& paths, const std::string& node) {
    std::error_code ec;
    const auto target = fs::canonical(paths.at(node), ec);
    // A node that does not resolve has nothing to compare links with, so it keeps its plain path.
    if (ec) return node;
    for (const auto dir : kLinkDirs) {
        const auto names = directory_names(paths.at(dir));
        if (!names) continue;
        std::optional<std::string> best;
        for (const auto& name : *names) {
            auto link = std::string(dir) + "/" + name;
            // Links that would fail the path check of probe_v4l2_modes are passed over here, as
            // that function would refuse to probe them.
            if (!text::is_valid_utf8(link) || !is_safe_device_path(link)) continue;
            const auto resolved = fs::canonical(paths.at(link), ec);
            // Both sides are canonical, so relative links and chains of links compare by the node
            // they end at. A dangling link sets ec and is skipped; the next successful lookup
            // clears it.
            if (ec || resolved != target) continue;
            // Several links can lead to one node; taking the smallest makes the choice independent
            // of the order in which the names are listed.
            if (!best || link < *best) best = std::move(link);
        }
        if (best) return *best;
    }
    return node;
}

// The stable link takes part in the match, so a by-id name with "FLIR" in it marks the device even
// when the kernel's name for it is generic.
bool has_probed_kind(const V4l2Device& device) {
    return contains_any(text::ascii_lower(device.device + " " + device.name + " " + device.driver.value_or("")),
                        kProbedKinds);
}

}  // namespace

std::vector<V4l2Device> list_v4l2_devices(const Paths& paths) {
    static const auto log = log::target("brix_server::api::camera");
    const auto class_dir = paths.at("/sys/class/video4linux");
    const auto entries = directory_names(class_dir);
    if (!entries) return {};
    std::vector<V4l2Device> devices;
    for (const auto& entry : *entries) {
        if (!text::is_valid_utf8(entry)) continue;
        const auto number = video_number(entry);
        if (!number) continue;
        const auto dir = class_dir / entry;
        // An unreadable name file becomes an empty name, and the test below then drops the entry.
        const std::string name(text::trim(read_text_file(dir / "name").value_or("")));
        auto driver = node_driver(dir);
        if (name.empty() || is_board_node(name, driver)) continue;
        devices.push_back({.device = stable_path(paths, "/dev/video" + std::to_string(*number)),
                           .name = name,
                           .number = *number,
                           .driver = std::move(driver),
                           .modes = {},
                           .modes_probed = false});
    }
    // Sorts by number, not by text, so video2 comes before video10.
    std::ranges::sort(devices, {}, &V4l2Device::number);

    std::vector<V4l2Device> listed;
    for (auto& device : devices) {
        if (has_probed_kind(device)) {
            auto modes = probe_v4l2_modes(device.device);
            // Tells apart the probe's three results: an empty list hides the node, a list with
            // modes is attached below, and no list at all (the probe could not run or failed)
            // keeps the device with modes_probed false.
            if (modes && modes->empty()) {
                log->debug("camera_info: hiding v4l2 node with no capture formats: {}",
                           text::sanitize_for_log(device.device));
                continue;
            }
            if (modes) {
                device.modes = std::move(*modes);
                device.modes_probed = true;
            }
        }
        listed.push_back(std::move(device));
    }
    return listed;
}

}  // namespace brix::camera
