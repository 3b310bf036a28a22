/*
 * Turns the database's size, or an override from the environment, into a free-space requirement in
 * MiB, and passes on the device layer's measurements with a failure mapped to nothing or to zeros.
 */
#include "services/backup/backup_space.hpp"

#include <sys/stat.h>

#include "config/env.hpp"
#include "device/space_floors.hpp"
#include "text/strings.hpp"

namespace brix::backup {
namespace {

using device::kMiB;
// What a backup leaves free beside its copy: its floor in the one free-space rule.
constexpr std::uint64_t kFloorMarginMb = device::space_floor(device::SpaceWriter::kBackup) / kMiB;

}  // namespace

std::uint64_t free_space_floor_mb(const std::filesystem::path& db_path) {
    if (auto set = config::env_utf8("ZUB_BACKUP_MIN_FREE_MB")) {
        // A value that does not parse is passed over, and the size-based floor below applies.
        if (auto mb = text::parse_unsigned(*set)) return *mb;
    }
    struct stat info {};
    // Without a readable file there is no size to double, so the margin alone is the floor.
    if (::stat(db_path.c_str(), &info) != 0) return kFloorMarginMb;
    // Doubling comes before the division, which rounds down: a file of 300.75 MiB gives 601 plus
    // the margin, where dividing first would give 600.
    return 2 * static_cast<std::uint64_t>(info.st_size) / kMiB + kFloorMarginMb;
}

std::optional<std::uint64_t> free_space_mb(const std::filesystem::path& dir) {
    const auto free = device::free_disk_mb(dir);
    if (!free) return std::nullopt;
    return *free;
}

device::DiskUsage storage_usage(const std::filesystem::path& dir) {
    return device::disk_usage(dir).value_or(device::DiskUsage{});
}

}  // namespace brix::backup
