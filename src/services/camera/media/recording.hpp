// Recording files and their metadata sidecar: the name of a new recording, the companion files
// beside it, and the sidecar written when a recording starts and completed when it stops. Plain
// file work on the calling thread; a sidecar problem only reaches the process log and never
// fails the recording.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "clock/clock.hpp"
#include "device/space_floors.hpp"
#include "platform/paths.hpp"
#include "services/camera/camera_config.hpp"

namespace brix::camera {

inline constexpr std::string_view kRecordingMetaSchema = "zub.recording.meta/v1";
// The least free space, in MiB, that a recording starts and goes on with: its floor in the
// data file system's one free-space rule.
inline constexpr std::uint64_t kRecordingMinFreeMb =
    device::space_floor(device::SpaceWriter::kRecording) / device::kMiB;

// The prefix and '_' (when a prefix is set), then the local time as 2025-06-01_14-03-27.512.
std::string recording_stem(std::string_view prefix, Clock::System now);
// "{stem}.mkv", or "{stem}_{n}.mkv" with the first n from 1 whose name is free in dir.
std::string free_recording_name(const std::filesystem::path& dir, std::string_view stem);

// The recording's path with its extension replaced ("meta.json", "thumb.jpg"): T.mkv has the
// sidecar T.meta.json and the thumbnail T.thumb.jpg.
std::filesystem::path companion_path(const std::filesystem::path& recording, std::string_view extension);
inline std::filesystem::path sidecar_path(const std::filesystem::path& recording) {
    return companion_path(recording, "meta.json");
}

// The sidecar's content at the start: the service's own version, the image's version and
// variant, the file name, the start time and the camera settings it records with.
boost::json::object recording_meta(const Paths& paths, const std::filesystem::path& recording,
                                   const CameraConfig& config, bool osd_enabled, Clock::System started);
// Writes the sidecar beside the recording ("{}.new", then renamed into place).
void write_recording_meta(const std::filesystem::path& recording, const boost::json::object& meta);
// Why a recording ended, as its sidecar's stop_reason says.
inline constexpr std::string_view kStopManual = "manual";
inline constexpr std::string_view kStopShutdown = "shutdown";
inline constexpr std::string_view kStopPipelineExit = "pipeline_exit";
inline constexpr std::string_view kStopDiskFull = "disk_full";
inline constexpr std::string_view kStopServerRestart = "server_restart";
inline constexpr std::string_view kStopCamera = "camera_stop";
inline constexpr std::string_view kStopRestart = "restart";
inline constexpr std::string_view kStopConfigChange = "config_change";
inline constexpr std::string_view kStopRestore = "restore";
// The recording's file could not be written on: the disk was full, so the clip ends where the
// disk ended it.
inline constexpr std::string_view kStopDiskWriteFailed = "disk_write_failed";
// Where a sidecar's duration comes from: the clock's time since the start, for a recording that
// has just ended; the time of the file's last frame (0 when it holds none) for one finished
// later, whose start the clock may have stepped away from meanwhile.
enum class DurationSource { kClock, kFile };
// Adds stopped_at, duration_s, final_size_bytes (when the file can be examined) and stop_reason
// to the sidecar; every other key stays. A missing or unreadable sidecar is left as it is
// (true: nothing is left to finish); false when the sidecar could not be written, so that the
// caller can try again once there is room.
bool finalise_recording_meta(const std::filesystem::path& recording, Clock::System now, std::int64_t started_at,
                             std::string_view stop_reason, DurationSource source = DurationSource::kClock);

// Where writing a file through "{}.new" and a rename failed.
struct ReplaceFailure {
    bool at_rename = false;
    std::string error;
};
// The bytes in place of the target, never seen half-written and on disk before it returns; the
// temporary file is removed when either step fails. before_rename is a test's fault seam
// (platform::WriteFileOptions).
std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                 std::function<void()> before_rename = {});

}  // namespace brix::camera
