// The capture modes a V4L2 device offers (pixel format, size, frame rate), as v4l2-ctl lists
// them. No state: every probe runs v4l2-ctl anew. Blocking (up to kV4l2ProbeLimit): callers run
// it on the blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brix::camera {

struct V4l2Mode {
    std::string format;  // the pixel format code, such as YUYV or MJPG
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<double> rate;  // frames per second, rounded to three decimals

    bool operator==(const V4l2Mode&) const = default;
};

inline constexpr std::size_t kMaxV4l2Modes = 64;
inline constexpr std::chrono::milliseconds kV4l2ProbeLimit{1200};

// Appends the mode unless the list is full, the format is empty, or the same mode is listed.
void add_v4l2_mode(std::vector<V4l2Mode>& modes, std::string_view format, std::uint32_t width, std::uint32_t height,
                   std::optional<double> rate);

// The modes of a `v4l2-ctl --list-formats-ext` listing; lines that do not read are skipped.
std::vector<V4l2Mode> parse_v4l2_modes(std::string_view listing);

// None when the path is not a safe device path, or v4l2-ctl cannot start, fails or outlasts
// kV4l2ProbeLimit; else the device's modes (possibly none).
std::optional<std::vector<V4l2Mode>> probe_v4l2_modes(std::string_view device);

// The probe ran and found no capture mode: the path names a metadata or control node.
bool device_lists_no_capture_modes(std::string_view device);

}  // namespace brix::camera
