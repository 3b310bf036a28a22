// The one producer of backup files: an online copy of the live SQLite database into a new,
// checked, self-contained file in the backups directory, taken while the server goes on reading
// and writing. A plain blocking function with no state between calls; it opens connections of
// its own (never the shared one) and logs nothing, its callers report the result. Safe to run
// on several threads at once: the calls share nothing and their names differ by a random part.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock.hpp"

namespace SQLite {
class Database;
}

namespace brix::sqlite_backup {

struct BackupOutcome {
    std::string file_name;
    std::filesystem::path path;  // inside the canonical backups directory
    std::uint64_t size_bytes = 0;
};

// The names one call writes: "zub_backup_YYYYmmdd_HHMMSS_<8 hex>.db" and, beside it while the
// copy is under way, that name + "." + 32 hex digits + ".tmp".
struct BackupNames {
    std::string file_name;
    std::string temp_name;
};
BackupNames new_backup_names(Clock::System now);

// The time a backup name carries (the clock's time when the copy began, whole seconds); none for
// a name of another form.
std::optional<Clock::System> backup_name_time(std::string_view file_name);

// What SQLite's quick check finds wrong with an open copy (its verdict, or why it could not run);
// nothing for a sound file.
std::optional<std::string> quick_check_problem(SQLite::Database& db);

// Creates the backups directory with its parents and makes it owner-only (an existing one is
// tightened too): backups hold password hashes, two-factor secrets and service credentials.
// The error is the file system's text.
std::expected<void, std::string> ensure_backups_dir(const std::filesystem::path& dir);

// Copies db_path into backups_dir under fresh names. The error is one fixed text, with the file
// system's or SQLite's own text where it has one. The clock names the file and dates the stale
// temporary files a cut-off copy left behind (older than an hour), which are removed first.
std::expected<BackupOutcome, std::string> create_backup(const std::filesystem::path& db_path,
                                                        const std::filesystem::path& backups_dir,
                                                        const Clock& clock = system_clock());

// How a copy steps through the pages: by default 100 at a time with a pause between, so that the
// server's writers get their turn; a copy that nothing else waits on goes at full speed.
// after_step runs after each step (a start that copies tells the service manager it is busy).
struct CopyPace {
    int pages_per_step = 100;
    std::chrono::milliseconds pause{50};
    std::function<void()> after_step{};
};

// The same under names the caller chose.
std::expected<BackupOutcome, std::string> create_backup_as(const std::filesystem::path& db_path,
                                                           const std::filesystem::path& backups_dir,
                                                           const BackupNames& names, const Clock& clock,
                                                           const CopyPace& pace = {});

}  // namespace brix::sqlite_backup
