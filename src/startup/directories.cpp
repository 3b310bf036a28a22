/*
 * Makes the configured directory tree, then narrows the mode of the backups directory. Failures
 * end as warnings in the process log and the caller gets no result, so start-up goes on with
 * whatever could be made.
 */
#include "startup/directories.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "error/errno_text.hpp"
#include "logger/process_log.hpp"

namespace brix::startup {

void create_data_directories(const AppConfig& config) {
    const std::filesystem::path dirs[] = {config.data_dir, config.hls_dir, config.data_dir / "backups",
                                          config.data_dir / "recordings"};
    for (const auto& dir : dirs) {
        // With an error_code the call reports failure instead of throwing; a directory that
        // already exists is no error.
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) log::target("brix_server")->warn("Failed to create directory {}: {}", dir.string(), ec.message());
    }
    // Backups hold password hashes, two-factor secrets and service credentials.
    const auto backups = config.data_dir / "backups";
    // ENOENT stays silent because the loop above has already warned that the directory could not
    // be made.
    if (::chmod(backups.c_str(), 0700) != 0 && errno != ENOENT)
        log::target("brix_server")->warn("Failed to make {} owner-only: {}", backups.string(), errno_text());
}

}  // namespace brix::startup
