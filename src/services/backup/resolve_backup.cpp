#include "services/backup/resolve_backup.hpp"

#include "platform/path_inside.hpp"

namespace brix::backup {
namespace {

std::unexpected<ResolveFailure> not_found(bool counted) {
    return std::unexpected(ResolveFailure{{FailureKind::kNotFound, "Backup not found"}, counted});
}

}  // namespace

std::expected<std::filesystem::path, ResolveFailure> resolve_backup(const std::filesystem::path& backups_dir,
                                                                    std::string_view name) {
    std::error_code ec;
    const auto dir = std::filesystem::canonical(backups_dir, ec);
    if (ec) return not_found(true);
    auto file = std::filesystem::canonical(backups_dir / name, ec);
    if (ec) return not_found(false);
    if (!lies_inside(file, dir)) {
        return std::unexpected(ResolveFailure{{FailureKind::kRefused, "Invalid filename"}, true});
    }
    return file;
}

}  // namespace brix::backup
