// A clip cut short by a full disk, written again whole once there is room: its frames go through
// the Matroska demuxer and muxer into "{name}.repair", which is renamed over the clip once
// gst-launch-1.0 has finished it, so the clip gets its stored duration and its index and can be
// sought in. Blocking, at most two minutes; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "services/camera/source/gst_registry.hpp"

namespace brix::camera {

// Refused while the clip's file system has less free than the clip's size above the recording
// floor; the clip is left as it was when any step fails.
std::expected<void, std::string> repair_cut_clip(const GstRegistry& gst, const std::filesystem::path& clip);

}  // namespace brix::camera
