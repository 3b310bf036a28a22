// The time a Matroska recording holds: the time of its last whole frame, read from the file's
// own cluster and block time codes, so that a file finished long after its writer ended (a
// crash, a cut by a full disk, a wall clock that stepped meanwhile) still gets a true duration.
// Reads only element headers; a file cut in the middle of an element counts up to the last
// whole block. Plain file work on the calling thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace brix::camera {

// Nothing when the file cannot be read or holds no whole frame.
std::optional<std::chrono::nanoseconds> matroska_last_frame_time(const std::filesystem::path& file);

}  // namespace brix::camera
