/*
 * Makes a consistent copy of a database that may be in use, and names copies so that their time
 * can be read back from the name. create_backup_as prepares the directory, clears old temporary
 * files and has copy_into fill a temporary file through SQLite's online backup. That file gets its
 * final name only after it has passed a quick check, so a partial copy never carries a backup's
 * name. Failures come back as strings, and the temporary file is removed when the copy fails.
 */
#include "services/backup/sqlite_backup.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include "crypto/random_uuid.hpp"
#include "error/errno_text.hpp"

namespace brix::sqlite_backup {
namespace {

namespace fs = std::filesystem;

constexpr int kBusyTimeoutMs = 10000;
constexpr auto kBusyPause = std::chrono::milliseconds(50);
// A younger temporary file may belong to a copy that is still running, so only older ones are
// cleared.
constexpr auto kStaleTempAge = std::chrono::hours(1);

std::string uuid_hex() {
    std::string hex = crypto::random_uuid();
    // Takes the 36 characters of a dashed UUID down to 32 hex digits.
    std::erase(hex, '-');
    return hex;
}

// Formats in UTC, so names sort by time and do not jump with daylight saving: 7:08:09 on 5 March
// 2024 gives "20240305_070809". backup_name_time relies on this fixed width.
std::string utc_stamp(Clock::System now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    return stamp;
}

// A copy cut off by a power loss leaves its temporary file; nothing else would ever remove it.
bool is_temp_name(std::string_view name) {
    // Matches names such as "zub_backup_20240305_070809_1a2b3c4d.db.<32 hex digits>.tmp". A
    // finished backup ends in ".db" and so cannot match.
    return name.starts_with("zub_backup_") && name.ends_with(".tmp") && name.find(".db.") != std::string_view::npos;
}

// Clears leftovers as far as it can: an unreadable directory ends the loop, a file that cannot be
// examined or removed is passed over, and the backup goes on either way.
void remove_stale_temps(const fs::path& dir, Clock::System now) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temp_name(it->path().filename().string())) continue;
        struct stat info {};
        // lstat looks at a link itself, so the age is that of the entry which would be removed,
        // not of its target.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        const auto modified = Clock::System(std::chrono::seconds(info.st_mtim.tv_sec));
        // A modification time in the future gives a negative age, and the file stays.
        if (now - modified > kStaleTempAge) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// The temporary file and the journal files SQLite may have left beside it.
void remove_temp(const fs::path& temp) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ignored;
        fs::remove(temp.string() + suffix, ignored);
    }
}

// Opens the source read-write if it can, and read-only if that open throws. The fallback covers
// only the open: a connection that opens but cannot be configured is reported at once. Neither
// attempt has the create flag, so a missing database is not created. When both fail, the message
// carries both reasons.
std::expected<SQLite::Database, std::string> open_source(const fs::path& db_path) {
    std::string first_error;
    try {
        SQLite::Database source(db_path, SQLite::OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        try {
            source.setBusyTimeout(kBusyTimeoutMs);
        } catch (const SQLite::Exception& e) {
            return std::unexpected(std::string("could not configure source database: ") + e.what());
        }
        try {
            // The handle is read-write, but with query_only on, SQLite refuses statements that
            // would change the database.
            source.exec("PRAGMA query_only=ON;");
        } catch (const SQLite::Exception& e) {
            return std::unexpected(std::string("could not protect source database: ") + e.what());
        }
        return source;
    } catch (const SQLite::Exception& e) {
        first_error = e.what();
    }
    try {
        SQLite::Database source(db_path, SQLite::OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        try {
            source.setBusyTimeout(kBusyTimeoutMs);
        } catch (const SQLite::Exception& e) {
            return std::unexpected(std::string("could not configure source database: ") + e.what());
        }
        return source;
    } catch (const SQLite::Exception& e) {
        return std::unexpected("could not open source database (read-write: " + first_error +
                               "; read-only: " + e.what() + ")");
    }
}

// Finishes the backup on early returns; the normal path in copy_pages does it by hand to see the
// result.
struct BackupFinish {
    void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

// Steps of a few pages (with a pause between, unless nothing waits), so the copy never holds the
// source for long. Another
// connection's write restarts a stepped copy from its first page, and every writer here is
// another connection: at the first restart (the pages left went up) the rest is copied in one
// step, which in WAL mode holds only a read snapshot and blocks no writer.
std::expected<void, std::string> copy_pages(SQLite::Database& source, SQLite::Database& destination,
                                            const CopyPace& pace) {
    std::unique_ptr<sqlite3_backup, BackupFinish> backup(
        sqlite3_backup_init(destination.getHandle(), "main", source.getHandle(), "main"));
    if (!backup) {
        return std::unexpected(std::string("could not start SQLite online backup: ") +
                               sqlite3_errmsg(destination.getHandle()));
    }
    int pages_per_step = pace.pages_per_step;
    // Minus one means that no step has succeeded yet, so the first count is not taken for a
    // restart.
    int last_remaining = -1;
    for (;;) {
        const int rc = sqlite3_backup_step(backup.get(), pages_per_step);
        if (rc == SQLITE_DONE) break;
        // Busy and locked are passing states and the step is tried again; any other code ends the
        // copy.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            return std::unexpected(std::string("SQLite online backup failed: ") + sqlite3_errstr(rc));
        }
        if (rc == SQLITE_OK) {
            const int remaining = sqlite3_backup_remaining(backup.get());
            // With 1000 pages and steps of 100 the count goes 900, 800; if a write then restarts
            // the copy, the next count is 900 again. 900 is more than 800, so the step size
            // becomes -1, which tells SQLite to copy all that remains.
            if (last_remaining >= 0 && remaining > last_remaining) pages_per_step = -1;
            last_remaining = remaining;
        }
        // Runs after busy steps as well as successful ones, but not after the step that completes
        // the copy.
        if (pace.after_step) pace.after_step();
        // A busy source is waited for even by a copy that does not pause.
        const auto pause = rc == SQLITE_OK ? pace.pause : std::max(pace.pause, kBusyPause);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    // The deleter would drop this result, so the handle is released and finished here, where an
    // error can still fail the backup.
    const int rc = sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_OK) return std::unexpected(std::string("SQLite online backup failed: ") + sqlite3_errstr(rc));
    return {};
}

// Steps 7 to 14 of a backup whose temporary path is clear: on failure the caller removes it.
std::expected<std::uint64_t, std::string> copy_into(const fs::path& db_path, const fs::path& temp,
                                                    const fs::path& final_path, const CopyPace& pace) {
    {
        // The inner block closes both connections before the file is measured and renamed, so
        // SQLite no longer has the temporary file open when it gets its final name.
        auto source = open_source(db_path);
        if (!source) return std::unexpected(source.error());
        std::optional<SQLite::Database> destination;
        try {
            destination.emplace(temp, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
        } catch (const SQLite::Exception& e) {
            return std::unexpected(std::string("could not create temporary backup: ") + e.what());
        }
        // Owner-only before a page is written, so the copy is never readable by others; SQLite's
        // journal files beside it take this mode too.
        if (::chmod(temp.c_str(), 0600) != 0) {
            return std::unexpected("could not create temporary backup: " + errno_text());
        }
        try {
            destination->setBusyTimeout(kBusyTimeoutMs);
        } catch (const SQLite::Exception& e) {
            return std::unexpected(std::string("could not configure temporary backup: ") + e.what());
        }
        if (auto copied = copy_pages(*source, *destination, pace); !copied) return std::unexpected(copied.error());
        // The check reads the copy, not the source, so it also covers what was written to the new
        // file.
        if (auto problem = quick_check_problem(*destination))
            return std::unexpected("backup integrity check failed: " + *problem);
    }
    struct stat info {};
    if (::stat(temp.c_str(), &info) != 0) return std::unexpected("temporary backup is unreadable: " + errno_text());
    if (info.st_size == 0) return std::unexpected(std::string("temporary backup is empty"));
    // Both names are in the same directory, so the rename is atomic: the final name appears with
    // the whole file behind it. rename would replace an existing file, which is why
    // create_backup_as looks for one first.
    if (::rename(temp.c_str(), final_path.c_str()) != 0) {
        return std::unexpected("could not install backup: " + errno_text());
    }
    return static_cast<std::uint64_t>(info.st_size);
}

bool something_at(const fs::path& path) {
    struct stat info {};
    // lstat also finds a link whose target is gone, so such a name counts as taken.
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// Builds a name such as "zub_backup_20240305_070809_1a2b3c4d.db". The eight random digits keep two
// backups from the same second apart, and the temporary name adds a second, full UUID.
// is_temp_name and backup_name_time read this layout, so the three must change together.
BackupNames new_backup_names(Clock::System now) {
    std::string file_name = "zub_backup_" + utc_stamp(now) + "_" + uuid_hex().substr(0, 8) + ".db";
    std::string temp_name = file_name + "." + uuid_hex() + ".tmp";
    return {std::move(file_name), std::move(temp_name)};
}

// Gives nothing when the database passes. Otherwise it gives the first row of the verdict, or the
// error text if the check itself could not run.
std::optional<std::string> quick_check_problem(SQLite::Database& db) {
    try {
        auto verdict = db.execAndGet("PRAGMA quick_check").getString();
        if (verdict != "ok") return verdict;
    } catch (const SQLite::Exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// Reads the UTC time out of a name made by new_backup_names. Only the prefix and the 16 characters
// after it are examined, so whatever follows the stamp makes no difference.
std::optional<Clock::System> backup_name_time(std::string_view file_name) {
    constexpr std::string_view kPrefix = "zub_backup_";
    // "YYYYmmdd_HHMMSS_" after the prefix.
    if (!file_name.starts_with(kPrefix) || file_name.size() < kPrefix.size() + 16) return std::nullopt;
    const std::string_view stamp = file_name.substr(kPrefix.size(), 16);
    // In "20240305_070809_" the underscores are at 8 and 15, which leaves the date at 0 to 7 and
    // the time at 9 to 14.
    if (stamp[8] != '_' || stamp[15] != '_') return std::nullopt;
    const auto field = [&](std::size_t at, std::size_t width) -> std::optional<unsigned> {
        unsigned value = 0;
        const char* end = stamp.data() + at + width;
        const auto [stop, error] = std::from_chars(stamp.data() + at, end, value);
        // The number must fill its whole width: from_chars would stop early at "7_" and still
        // report success. For an unsigned value it takes no sign or leading space either.
        if (error != std::errc{} || stop != end) return std::nullopt;
        return value;
    };
    const auto year = field(0, 4), month = field(4, 2), day = field(6, 2);
    const auto hour = field(9, 2), minute = field(11, 2), second = field(13, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                           std::chrono::day(*day)};
    // date.ok() knows month lengths and leap years, so 20230229 is refused while 20240229 passes.
    // The hour, minute and second need limits of their own, because chrono would carry 25 hours
    // over into the next day.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second);
}

std::expected<void, std::string> ensure_backups_dir(const fs::path& dir) {
    std::error_code ec;
    // A directory that already exists is not an error here.
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    // Set on each call, so a directory that was already there with wider permissions is narrowed
    // to its owner as well.
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(errno_text());
    return {};
}

std::expected<BackupOutcome, std::string> create_backup(const fs::path& db_path, const fs::path& backups_dir,
                                                        const Clock& clock) {
    // The name's time comes from the given clock, the same one that later judges the age of
    // leftovers.
    return create_backup_as(db_path, backups_dir, new_backup_names(clock.system_now()), clock);
}

std::expected<BackupOutcome, std::string> create_backup_as(const fs::path& db_path, const fs::path& backups_dir,
                                                           const BackupNames& names, const Clock& clock,
                                                           const CopyPace& pace) {
    std::error_code ec;
    // Checked first, so a wrong source path fails before a directory is created or a leftover
    // removed.
    if (!fs::is_regular_file(db_path, ec)) return std::unexpected(std::string("source database file is missing"));
    if (auto made = ensure_backups_dir(backups_dir); !made) {
        return std::unexpected("backup directory is not writable: " + made.error());
    }
    // canonical needs an existing path, so it has to follow ensure_backups_dir. The path returned
    // to the caller is built on this resolved directory.
    const fs::path dir = fs::canonical(backups_dir, ec);
    if (ec) return std::unexpected("backup directory is not accessible: " + ec.message());
    remove_stale_temps(dir, clock.system_now());

    const fs::path final_path = dir / names.file_name;
    const fs::path temp = dir / names.temp_name;
    if (something_at(final_path)) {
        return std::unexpected(std::string("a backup with the generated name already exists; retry"));
    }
    // A leftover under this very name is cleared whatever its age, since the destination must
    // start out as a new file.
    if (something_at(temp)) {
        fs::remove(temp, ec);
        if (ec) return std::unexpected("could not clear stale temporary backup: " + ec.message());
    }
    auto size = copy_into(db_path, temp, final_path, pace);
    if (!size) {
        // copy_into has returned, so its connections are closed and the journal files can go
        // together with the temporary file.
        remove_temp(temp);
        return std::unexpected(size.error());
    }
    return BackupOutcome{names.file_name, final_path, *size};
}

}  // namespace brix::sqlite_backup
