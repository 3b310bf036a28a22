/*
 * Maps a backup name to a real file by resolving links in both the directory and the file and then
 * comparing the two results. is_backup_name judges only the text of a name, and resolve_backup
 * does not call it, so the caller checks the name first.
 */
#include "services/backup/resolve_backup.hpp"

#include <algorithm>

#include "platform/path_inside.hpp"

namespace brix::backup {
namespace {

std::unexpected<CountedFailure> not_found(bool counted) {
    return std::unexpected(CountedFailure{{FailureKind::kNotFound, "Backup not found"}, counted});
}

}  // namespace

bool is_backup_name(std::string_view name) {
    return !name.empty() && name.size() <= 255 && !name.contains("..") && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

std::expected<std::filesystem::path, CountedFailure> resolve_backup(const std::filesystem::path& backups_dir,
                                                                    std::string_view name) {
    std::error_code ec;
    // The directory is resolved too: were it reached through a link, its own files' canonical
    // paths would not start with the path as given.
    const auto dir = std::filesystem::canonical(backups_dir, ec);
    if (ec) return not_found(true);
    // canonical needs the file to exist and follows links, so the check below judges where a link
    // leads, not where it stands.
    auto file = std::filesystem::canonical(backups_dir / name, ec);
    if (ec) return not_found(false);
    if (!lies_inside(file, dir)) {
        return std::unexpected(CountedFailure{{FailureKind::kRefused, "Invalid filename"}, true});
    }
    return file;
}

}  // namespace brix::backup
