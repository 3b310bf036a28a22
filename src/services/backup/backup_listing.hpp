// A page of the backups directory, newest first, with the totals of the whole directory and its
// file system's figures. Reads the directory directly; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/disk_usage.hpp"

namespace brix::backup {

struct ListedBackup {
    std::string name;
    std::uint64_t size = 0;
};

struct BackupListing {
    std::vector<ListedBackup> page;
    std::size_t total = 0;
    std::uint64_t total_size_bytes = 0;
    std::optional<std::int64_t> oldest_unix;  // none for an empty directory or a time before 1970
    device::DiskUsage disk;
};

// Every ".db" entry counts, also ones this system did not make; the ".tmp" files of a copy under
// way never show. An entry whose details cannot be read counts with size 0 at the epoch; an
// unreadable directory lists nothing.
BackupListing list_backup_page(const std::filesystem::path& dir, std::size_t offset, std::size_t limit);

}  // namespace brix::backup
