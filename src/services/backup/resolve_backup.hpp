// Finding a named backup: the canonical path of a file directly in the backups directory, so a
// link out of it is never followed.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "services/backup/backup_failure.hpp"

namespace brix::backup {

struct ResolveFailure {
    BackupFailure failure;
    bool counted;  // whether it counts against the caller: a file that is simply not there does not
};

// kNotFound "Backup not found" when the directory (counted) or the file (not counted) cannot be
// resolved; kRefused "Invalid filename" when the file lies outside the directory (counted).
std::expected<std::filesystem::path, ResolveFailure> resolve_backup(const std::filesystem::path& backups_dir,
                                                                    std::string_view name);

}  // namespace brix::backup
