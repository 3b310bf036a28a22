// What the device's boot sees of the CSI camera: the dtoverlay= lines of the boot
// configuration, the sensor overlays installed beside it, and the marker files of the image's
// boot-time camera probe. Plain reads; nothing here writes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"

namespace brix::camera {

// /boot/firmware/config.txt, else /boot/config.txt; the error of the second when neither reads
// as UTF-8 text.
std::expected<std::string, std::string> read_boot_config(const Paths& paths);

// Everything after "dtoverlay=" on each such line (trimmed, not a comment), in file order,
// empty values and overlay parameters included.
std::vector<std::string> dtoverlay_values(std::string_view boot_config);

// The overlay names of those lines (the value before its first ','), empty ones left out.
std::vector<std::string> configured_overlays(std::string_view boot_config);

// The camera sensor overlays among the file names of an overlay directory, names without
// ".dtbo", in the order given.
std::vector<std::string> list_sensor_overlays(const std::vector<std::string>& file_names);

// The sensor overlays installed in /boot/firmware/overlays, else /boot/overlays (the first
// directory that opens), sorted.
std::vector<std::string> installed_sensor_overlays(const Paths& paths);

// Whether "<sensor>.dtbo" exists in either overlay directory (links followed).
bool overlay_file_exists(const Paths& paths, std::string_view sensor);

// The boot-time probe's marker that it has finished, and its attempt counter.
std::filesystem::path camera_probe_done_marker(const Paths& paths);
std::filesystem::path camera_probe_attempts_file(const Paths& paths);

}  // namespace brix::camera
