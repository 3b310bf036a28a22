/*
 * Turns the boot configuration and the overlay directories into lists of overlay names. One path
 * goes from read_boot_config through dtoverlay_values to configured_overlays, the other from a
 * directory listing through list_sensor_overlays; a caller compares the two. The parsers work on
 * text or names they are given, while functions that take a Paths resolve their device paths
 * through it. No state is kept between calls.
 */
#include "services/camera/source/boot_camera_setup.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "error/errno_text.hpp"
#include "platform/directory_names.hpp"
#include "platform/unique_fd.hpp"
#include "services/camera/config/source_checks.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera {
namespace {

constexpr std::string_view kDtoverlay = "dtoverlay=";
constexpr std::string_view kDtbo = ".dtbo";
constexpr std::string_view kOverlayDirs[] = {"/boot/firmware/overlays", "/boot/overlays"};

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_text(errno));
    std::string content;
    char buffer[8192];
    while (true) {
        const auto n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text(errno));
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    // Checked on the whole text, since a multi-byte character may be split between two reads of
    // the buffer.
    if (!text::is_valid_utf8(content)) return std::unexpected("stream did not contain valid UTF-8");
    return content;
}

}  // namespace

std::expected<std::string, std::string> read_boot_config(const Paths& paths) {
    // Any failure of the first file, invalid UTF-8 included, leads to the second, and the first
    // error is dropped.
    if (auto text = read_utf8_file(paths.at("/boot/firmware/config.txt"))) return text;
    return read_utf8_file(paths.at("/boot/config.txt"));
}

std::vector<std::string> dtoverlay_values(std::string_view boot_config) {
    std::vector<std::string> values;
    for (const auto line : text::trimmed_lines(boot_config)) {
        // A line of the key alone is a value too: an empty one.
        if (line.size() <= 9 || line.starts_with('#') || !line.starts_with(kDtoverlay)) continue;
        values.emplace_back(line.substr(kDtoverlay.size()));
    }
    return values;
}

std::vector<std::string> configured_overlays(std::string_view boot_config) {
    std::vector<std::string> names;
    for (auto& value : dtoverlay_values(boot_config)) {
        // find gives npos when there is no comma; capped at the size, erase then removes nothing
        // instead of throwing. "imx219,cam0" becomes "imx219", and ",cam0" becomes empty and is
        // dropped below.
        value.erase(std::min(value.find(','), value.size()));
        if (!value.empty()) names.push_back(std::move(value));
    }
    return names;
}

std::vector<std::string> list_sensor_overlays(const std::vector<std::string>& file_names) {
    std::vector<std::string> sensors;
    for (const auto& name : file_names) {
        // A bare ".dtbo" would leave an empty name, so it is passed over.
        if (name.size() <= kDtbo.size() || !name.ends_with(kDtbo) || !text::is_valid_utf8(name)) continue;
        auto overlay = name.substr(0, name.size() - kDtbo.size());
        if (is_camera_overlay_name(overlay)) sensors.push_back(std::move(overlay));
    }
    return sensors;
}

std::vector<std::string> installed_sensor_overlays(const Paths& paths) {
    for (const auto dir : kOverlayDirs) {
        const auto names = directory_names(paths.at(dir));
        // Only a directory that cannot be listed is passed over: one that opens but holds no
        // sensor overlay ends the search with an empty list.
        if (!names) continue;
        auto sensors = list_sensor_overlays(*names);
        std::ranges::sort(sensors);
        return sensors;
    }
    return {};
}

bool overlay_file_exists(const Paths& paths, std::string_view sensor) {
    return std::ranges::any_of(kOverlayDirs, [&](std::string_view dir) {
        std::error_code ec;
        // A lookup error counts as not found, so the other directory can still answer.
        return std::filesystem::exists(paths.at(dir) / (std::string(sensor) + std::string(kDtbo)), ec);
    });
}

std::filesystem::path camera_probe_done_marker(const Paths& paths) {
    return paths.var_lib_brix() / ".camera-probe-done";
}

std::filesystem::path camera_probe_attempts_file(const Paths& paths) {
    return paths.var_lib_brix() / ".camera-probe-attempts";
}

}  // namespace brix::camera
