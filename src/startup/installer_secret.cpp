/*
 * Judges where the session secret came from by comparing two times: when brix.env was last
 * modified and when the database was created. A database made within the window after the file
 * gives no warning; a longer gap, or a database older than the file, does. A missing time on
 * either side means no verdict.
 */
#include "startup/installer_secret.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "db/schema_version.hpp"

namespace brix::startup {
namespace {

// From the installer's write to the database the first start made, on a running device: the
// service starts within seconds; a start that failed first is retried every 2 s.
constexpr std::int64_t kInstallToFirstStartSecs = 600;

// Whole seconds, to match the database's creation time; nothing when stat fails, as for a missing
// file.
std::optional<std::int64_t> modified_unix_s(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

}  // namespace

std::optional<std::string> installer_secret_warning(const Paths& paths, Database& database) {
    std::error_code error;
    // A lookup that fails counts as "not there", so the comparison below still runs.
    if (std::filesystem::exists(paths.etc_zub() / kDeviceSecretFile, error)) return std::nullopt;
    const auto installer_file = paths.etc_zub() / "brix.env";
    const auto written = modified_unix_s(installer_file);
    const auto created = db::created_unix_s(database);
    if (!written || !created) return std::nullopt;
    // Positive when the file came first. File at 1000 and database at 1090 give 90: no warning.
    // Database at 5000 gives 4000, told as "4000 s before"; database at 400 gives -600, told as
    // "600 s after".
    const std::int64_t gap = *created - *written;
    if (gap >= 0 && gap <= kInstallToFirstStartSecs) return std::nullopt;
    return fmt::format(
        "session secret: the ZUB_JWT_SECRET in {} was written by an older package's installer {} s {} this "
        "device's database was made, not in the minutes before it as when the installer starts the service itself: "
        "it was most likely installed into an image, and every device flashed from that image holds it, so whoever has "
        "the image or another such device can sign sessions here. Make this device its own with "
        "`sudo /usr/lib/brix-server/zub-session-secret renew` (it ends every session)",
        installer_file.string(), gap >= 0 ? gap : -gap, gap >= 0 ? "before" : "after");
}

}  // namespace brix::startup
