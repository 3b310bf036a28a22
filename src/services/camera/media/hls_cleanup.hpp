// Removing the HLS playlists and segments a pipeline left behind, so a new pipeline never serves
// a stale segment and the operator can free the space. Only files ending in ".m3u8" or ".ts" go;
// symbolic links, other files and subdirectories stay. No state; blocking file-system work.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace brix::camera {

struct HlsRemoved {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// What was removed from dir (a path ending in "/"), or the system's text when dir cannot be
// listed.
std::expected<HlsRemoved, std::string> remove_hls_files(const std::string& dir);

}  // namespace brix::camera
