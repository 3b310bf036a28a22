// A best-effort account of the power the companion computer and its camera draw: whatever the
// device measures (the CPU package counter, a hardware-monitor power sensor, the budget USB
// devices declare) beside fixed estimates by board model and camera type, each with its source
// and notes on how far it can be trusted. Never fails; blocking (reads files under /sys).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/paths.hpp"
#include "services/camera/camera_config.hpp"

namespace brix::system {

struct WattRange {
    float min_w = 0;
    float max_w = 0;
};

struct PowerReport {
    std::optional<float> cpu_package_w;
    std::optional<std::string> cpu_package_source;
    std::optional<float> platform_sensor_w;
    std::optional<std::string> platform_sensor_source;
    WattRange platform_estimate_w;
    std::string platform_estimate_source;
    std::optional<WattRange> camera_estimate_w;
    std::string camera_estimate_source;
    WattRange total_estimate_w;
    std::optional<float> usb_advertised_max_w;
    std::string accuracy = "best_effort";
    std::vector<std::string> notes;
};

// Multiplies by 10, rounds halves away from zero and divides by 10, all in single precision.
float round_tenth(float watts);

// cpu_package_watts: the CPU package figure the caller measured (nothing on boards without one).
PowerReport collect_power_report(const Paths& paths, const std::optional<camera::CameraConfig>& camera,
                                 std::optional<float> cpu_package_watts);

// Keys in byte order; single-precision figures widened to double.
boost::json::object power_report_json(const PowerReport& report);

// A single-precision figure as JSON: widened to double, null when missing or not finite.
boost::json::value float_json(std::optional<float> value);

}  // namespace brix::system
