// The space a backup needs and the space its file system has. Plain blocking functions; safe on
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "device/disk_usage.hpp"

namespace brix::backup {

// The free space a backup needs, in MiB: ZUB_BACKUP_MIN_FREE_MB as written (digits, an optional
// '+'), else room for twice the database plus a margin. The size comes from stat: nothing here
// opens the live file.
std::uint64_t free_space_floor_mb(const std::filesystem::path& db_path);

// The space left in the directory's file system, in MiB; none when it cannot be found out.
std::optional<std::uint64_t> free_space_mb(const std::filesystem::path& dir);

// Size and free space of the directory's file system; zeros when they cannot be found out.
device::DiskUsage storage_usage(const std::filesystem::path& dir);

}  // namespace brix::backup
