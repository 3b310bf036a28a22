// The one free-space rule of the data file system. Every writer of the server that can fill the
// card leaves a floor of free bytes behind it, and the floors fall in the order below: the
// recording gives way first, then backups, then the steps of an update, and the database's own
// reserve holds the last bytes, so the track log, the application log and a sign-in outlast
// every other writer. A writer asks before it writes (and, for a long write, while it writes).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brix::device {

enum class SpaceWriter {
    kRecording,
    kBackup,
    kUpdateDownload,
    kUpdateStaging,
    kUpdateUnpack,
    kTrialDatabaseCopy,
    kDatabaseReserve,
};

inline constexpr std::uint64_t kMiB = 1024 * 1024;

struct SpaceFloor {
    SpaceWriter writer;
    std::string_view name;
    std::uint64_t bytes;  // free bytes the writer leaves behind
};

// Highest first; each writer stops while every writer below it can still go on.
inline constexpr std::array<SpaceFloor, 7> kSpaceFloors = {{
    {SpaceWriter::kRecording, "recording", 100 * kMiB},
    {SpaceWriter::kBackup, "backup", 50 * kMiB},
    {SpaceWriter::kUpdateDownload, "update download", 48 * kMiB},
    {SpaceWriter::kUpdateStaging, "update staging", 40 * kMiB},
    {SpaceWriter::kUpdateUnpack, "update unpack", 32 * kMiB},
    {SpaceWriter::kTrialDatabaseCopy, "trial database copy", 24 * kMiB},
    {SpaceWriter::kDatabaseReserve, "database reserve", 16 * kMiB},
}};

// The free bytes the writer leaves behind.
constexpr std::uint64_t space_floor(SpaceWriter writer) {
    for (const auto& floor : kSpaceFloors) {
        if (floor.writer == writer) return floor.bytes;
    }
    return kSpaceFloors.front().bytes;
}

// Whether the writer may write `bytes` more on a file system with `free` bytes free: whether its
// floor is still free afterwards.
constexpr bool leaves_floor(SpaceWriter writer, std::uint64_t free, std::uint64_t bytes = 0) {
    return free >= bytes && free - bytes >= space_floor(writer);
}

}  // namespace brix::device
