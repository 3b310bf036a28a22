/*
 * Walks one directory without descending and deletes the entries whose extension marks them as HLS
 * output, adding up files and bytes. Each entry passes the name test, then the link test, then the
 * directory test before it is removed. An entry that cannot be removed is left out of the totals
 * and the walk goes on.
 */
#include "services/camera/media/hls_cleanup.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "services/camera/camera_log.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::camera {
namespace {

bool is_hls_name(std::string_view name) {
    // The last dot decides, so "seg.1.ts" matches; a bare ".ts" does not, nor does "A.TS", as case
    // counts.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const auto extension = name.substr(dot + 1);
    return extension == "m3u8" || extension == "ts";
}

// From the listing's type when it has one, else from the link's own status; unknown counts as
// a link, so nothing is removed through one.
bool is_link(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    const bool link = entry.is_symlink(ec);
    return ec || link;
}

}  // namespace

std::expected<HlsRemoved, std::string> remove_hls_files(const std::string& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(dir, ec);
    if (ec) return std::unexpected(ec.message());
    HlsRemoved removed;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        // A listing error midway ends the walk, and what was removed so far is still the answer.
        if (ec) break;
        const auto& entry = *entries;
        const auto path = entry.path().string();
        if (!is_hls_name(entry.path().filename().string())) continue;
        if (is_link(entry)) {
            camera_log()->warn("skipping symlink during HLS cleanup: {}", text::sanitize_for_log(path));
            continue;
        }
        // The size has to be taken while the file exists. It has its own error code, so a failed
        // size counts as 0 bytes without stopping the removal.
        std::error_code size_ec;
        const auto size = std::filesystem::file_size(entry.path(), size_ec);
        camera_log()->debug("removing stale HLS file: {}", text::sanitize_for_log(path));
        std::error_code remove_ec;
        // The remove call would also delete an empty directory, so one named "x.ts" is ruled out
        // first.
        if (!std::filesystem::is_directory(entry.symlink_status(remove_ec)) &&
            std::filesystem::remove(entry.path(), remove_ec)) {
            ++removed.files;
            removed.bytes += size_ec ? 0 : size;
        }
    }
    return removed;
}

}  // namespace brix::camera
