// Finding a named backup: a name that can only mean a file directly in the backups directory, and
// that file's canonical path, so a link out of it is never followed.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "services/backup/backup_failure.hpp"

namespace brix::backup {

// Whether the name is 1 to 255 bytes of ASCII letters, digits, "-", "." and "_" without "..".
bool is_backup_name(std::string_view name);

// kNotFound "Backup not found" when the directory (counted) or the file (not counted) cannot be
// resolved; kRefused "Invalid filename" when the file lies outside the directory (counted).
std::expected<std::filesystem::path, CountedFailure> resolve_backup(const std::filesystem::path& backups_dir,
                                                                    std::string_view name);

}  // namespace brix::backup
