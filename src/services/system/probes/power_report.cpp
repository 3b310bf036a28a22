/*
 * Builds the power report from measured values and fixed tables, then turns it into JSON.
 * collect_power_report gathers the CPU package figure, the first plausible hwmon sensor, the
 * platform and camera estimates and the USB budget, each on its own, so a missing one leaves the
 * others intact. The total is built only from the platform figure and the camera estimate; the CPU
 * package and USB values are shown beside it but not added. Notes are then chosen by which figures
 * are present and by the camera type.
 */
#include "services/system/probes/power_report.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "device/arch.hpp"
#include "device/board_identity.hpp"
#include "device/sysfs_text.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "platform/directory_names.hpp"
#include "text/parse_number.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

// Readings above this are passed over as implausible, and the search goes on to the next sensor
// file.
constexpr float kMaxSensorWatts = 500.0f;

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// The first match wins, and board names are tried before the architecture. board_lower must
// already be lower-cased, because the words it is searched for are. An x86_64 board whose name
// contains "n100" gets 6 to 25 W, another x86_64 board 8 to 45 W, and an unrecognised board of
// another architecture 3 to 15 W.
WattRange platform_estimate(std::string_view board_lower, std::string_view arch) {
    if (contains(board_lower, "raspberry pi 5") || contains(board_lower, "compute module 5")) return {4.5f, 12.0f};
    if (contains(board_lower, "raspberry pi 4") || contains(board_lower, "compute module 4")) return {3.0f, 8.0f};
    if (arch == "amd64" || arch == "x86_64") {
        for (const std::string_view low_power : {"n100", "n95", "n97", "n200"}) {
            if (contains(board_lower, low_power)) return {6.0f, 25.0f};
        }
        return {8.0f, 45.0f};
    }
    return {3.0f, 15.0f};
}

struct CameraEstimate {
    std::optional<WattRange> range;
    std::string source;
};

// A configured video standard settles it without looking at the device. Otherwise the lower-cased
// device string must contain one of the listed chip or product names.
bool analog_dongle(const camera::CameraConfig& config) {
    if (config.v4l2_standard) return true;
    const auto device = text::ascii_lower(config.usb_device.value_or(""));
    for (const std::string_view chip : {"easycap", "usbtv", "stk1160", "em28"}) {
        if (contains(device, chip)) return true;
    }
    return false;
}

bool siyi_camera(const camera::CameraConfig& config) {
    const auto url = text::ascii_lower(config.rtsp_url.value_or(""));
    for (const std::string_view marker : {"192.168.144.25", "192.168.144.26", "siyi", "main.264"}) {
        if (contains(url, marker)) return true;
    }
    return false;
}

// The range is empty only when there is no configuration, and the total then leaves the camera
// out. An unknown type still gets the generic range of 0.5 to 5 W. For "v4l2" and "rtsp" the
// narrower device class is checked before the general one.
CameraEstimate camera_estimate(const std::optional<camera::CameraConfig>& config) {
    if (!config) return {std::nullopt, "camera config unavailable"};
    const auto& type = config->camera_type;
    if (type == "usb") return {WattRange{0.5f, 3.0f}, "USB camera estimate"};
    if (type == "rtp") return {WattRange{3.0f, 12.0f}, "external RTP camera/sender estimate"};
    if (type == "v4l2") {
        if (analog_dongle(*config)) return {WattRange{0.5f, 2.0f}, "EasyCAP/analog capture dongle estimate"};
        return {WattRange{0.5f, 3.0f}, "V4L2 capture device estimate"};
    }
    if (type == "rtsp") {
        if (siyi_camera(*config)) return {WattRange{4.0f, 9.0f}, "SIYI/R1M-class Ethernet camera estimate"};
        return {WattRange{3.0f, 12.0f}, "external RTSP/IP camera estimate"};
    }
    // A zero range, unlike a missing one, is still reported as an estimate and adds nothing to the
    // total.
    if (type == "test") return {WattRange{0.0f, 0.0f}, "test pattern source"};
    if (type == "rpicam") return {WattRange{0.3f, 1.2f}, "Raspberry Pi CSI camera estimate"};
    if (type == "thermal") return {WattRange{1.0f, 3.5f}, "USB/V4L2 thermal camera estimate"};
    return {WattRange{0.5f, 5.0f}, "generic camera source estimate"};
}

struct SensorReading {
    float watts;
    std::string source;
};

// The first hwmon power sensor, in listing order, with a plausible reading.
std::optional<SensorReading> platform_sensor(const Paths& paths) {
    const auto root = paths.at("/sys/class/hwmon");
    const auto entries = directory_names(root);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
        const auto dir = root / entry;
        auto label = device::read_sysfs_text(dir / "name");
        // The label ends up in the report's source text, so the directory name stands in for a
        // missing one only when it is valid UTF-8.
        if (!label) label = text::is_valid_utf8(entry) ? entry : std::string("hwmon");
        const auto files = directory_names(dir);
        if (!files) continue;
        for (const auto& file : *files) {
            // The converted name is for matching and for the report. The file itself is opened
            // below by its raw name, since conversion could change the bytes.
            const auto name = text::to_valid_utf8(file);
            if (!name.starts_with("power") || !name.ends_with("_input")) continue;
            const auto microwatts = device::read_sysfs_u64(dir / file);
            if (!microwatts) continue;
            // The kernel gives microwatts: 12340000 becomes 12.34 W and is reported as 12.3.
            // "power1_input" passes the name test above, "power1_average" does not.
            const float watts = static_cast<float>(*microwatts) / 1'000'000.0f;
            if (watts <= kMaxSensorWatts) return SensorReading{round_tenth(watts), "hwmon:" + *label + ":" + name};
        }
    }
    return std::nullopt;
}

// The sum of the declared maximum currents of the USB devices, as watts at 5 V.
std::optional<float> usb_advertised_max(const Paths& paths) {
    const auto root = paths.at("/sys/bus/usb/devices");
    const auto entries = directory_names(root);
    if (!entries) return std::nullopt;
    float milliamps = 0;
    for (const auto& entry : *entries) {
        const auto declared = device::read_sysfs_text(root / entry / "bMaxPower");
        if (!declared) continue;
        auto value = text::trim(*declared);
        // The kernel writes values such as "500mA", so the unit is cut off before parsing. A bare
        // number is taken as milliamps too, and text that does not parse adds nothing.
        if (value.ends_with("mA")) {
            value.remove_suffix(2);
            value = text::trim(value);
        }
        if (const auto parsed = text::parse_float<float>(value)) milliamps += *parsed;
    }
    // Written as a negated comparison so that a NaN sum is turned away along with zero. Devices
    // declaring 500 mA and 100 mA give 600 * 5 / 1000 = 3.0 W.
    if (!(milliamps > 0)) return std::nullopt;
    return round_tenth(milliamps * 5.0f / 1000.0f);
}

boost::json::value range_json(const WattRange& range) {
    return json::sorted_object({{"max_w", float_json(range.max_w)}, {"min_w", float_json(range.min_w)}});
}

}  // namespace

float round_tenth(float watts) {
    return std::round(watts * 10.0f) / 10.0f;
}

boost::json::value float_json(std::optional<float> value) {
    // JSON has no form for NaN or infinity, so these become null like a missing value.
    if (!value || !std::isfinite(*value)) return nullptr;
    return static_cast<double>(*value);
}

PowerReport collect_power_report(const Paths& paths, const std::optional<camera::CameraConfig>& camera,
                                 std::optional<float> cpu_package_watts) {
    PowerReport report;
    const auto arch = device::platform_arch(paths).value_or("x86_64");
    const auto board = device::board_identity(paths);

    if (cpu_package_watts) {
        report.cpu_package_w = round_tenth(*cpu_package_watts);
        report.cpu_package_source = "intel-rapl energy_uj delta";
    }
    const auto sensor = platform_sensor(paths);
    if (sensor) {
        report.platform_sensor_w = sensor->watts;
        report.platform_sensor_source = sensor->source;
    }
    // Only the copy used for matching is lower-cased; the source text below keeps the board name
    // as the device gives it.
    report.platform_estimate_w = platform_estimate(text::ascii_lower(board), arch);
    report.platform_estimate_source =
        board.empty() ? "estimate from CPU architecture: " + arch : "estimate from platform model: " + board;
    auto estimate = camera_estimate(camera);
    report.camera_estimate_w = estimate.range;
    report.camera_estimate_source = std::move(estimate.source);
    report.usb_advertised_max_w = usb_advertised_max(paths);

    // A sensor reading replaces the platform estimate and serves as both ends of the range. A
    // sensor at 7.2 W with a USB camera (0.5 to 3.0 W) gives a total of 7.7 to 10.2 W. Without a
    // sensor, a Raspberry Pi 5 with the same camera gives 5.0 to 15.0 W.
    const WattRange base = sensor ? WattRange{sensor->watts, sensor->watts} : report.platform_estimate_w;
    report.total_estimate_w = report.camera_estimate_w
                                  ? WattRange{round_tenth(base.min_w + report.camera_estimate_w->min_w),
                                              round_tenth(base.max_w + report.camera_estimate_w->max_w)}
                                  : base;

    // Each of these notes depends on its figure being present, so the conditions must follow the
    // fields set above. The general note on camera estimates is added in every case, even without
    // a configuration.
    if (report.cpu_package_w) {
        report.notes.emplace_back("CPU package watts are measured by Intel RAPL and are not whole-device input power.");
    }
    if (report.platform_sensor_w) {
        report.notes.emplace_back(
            "Linux hwmon power sensors can represent one rail, not necessarily the full mini PC input.");
    }
    if (report.usb_advertised_max_w) {
        report.notes.emplace_back(
            "USB advertised max is a negotiated ceiling from device descriptors, not live camera draw.");
    }
    report.notes.emplace_back(
        "Camera watts are estimates unless the camera exposes its own power sensor or is measured by an inline meter.");
    if (camera && camera->camera_type == "rpicam") {
        report.notes.emplace_back(
            "CSI estimate is for the selected sensor path; standby draw from a second CSI module is board/driver "
            "dependent.");
    }
    if (camera && (camera->camera_type == "rtsp" || camera->camera_type == "rtp")) {
        report.notes.emplace_back(
            "Network cameras are usually powered outside the ZubOS host; their estimate is shown separately.");
    }
    return report;
}

boost::json::object power_report_json(const PowerReport& report) {
    boost::json::array notes;
    for (const auto& note : report.notes) notes.emplace_back(note);
    // Missing figures and sources appear as null, so the set of keys stays the same whatever the
    // device could measure.
    return json::sorted_object({
        {"accuracy", boost::json::string_view(report.accuracy)},
        {"camera_estimate_source", boost::json::string_view(report.camera_estimate_source)},
        {"camera_estimate_w", report.camera_estimate_w ? range_json(*report.camera_estimate_w) : nullptr},
        {"cpu_package_source", json::nullable(report.cpu_package_source)},
        {"cpu_package_w", float_json(report.cpu_package_w)},
        {"notes", std::move(notes)},
        {"platform_estimate_source", boost::json::string_view(report.platform_estimate_source)},
        {"platform_estimate_w", range_json(report.platform_estimate_w)},
        {"platform_sensor_source", json::nullable(report.platform_sensor_source)},
        {"platform_sensor_w", float_json(report.platform_sensor_w)},
        {"total_estimate_w", range_json(report.total_estimate_w)},
        {"usb_advertised_max_w", float_json(report.usb_advertised_max_w)},
    });
}

}  // namespace brix::system
