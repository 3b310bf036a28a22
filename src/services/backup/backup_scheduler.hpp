// The scheduled database backups: one backup per interval on the zub-backup-sched thread, counted
// from the newest backup on disk so a restart keeps the schedule (a backup named by a clock that
// was wrong sets nothing); where the clock cannot say how long ago that was, counted on the time
// the server has been powered since the newest scheduled backup, which it keeps in the database
// as it runs. A failed run (a full card, say) is tried again after a short wait. The oldest backup
// files are pruned down to the retention count after each success, and what happened is
// published as a BackupStatus. The next run is kept on the steady clock
// and shown as the present wall clock places it. One instance for the process, shared by that
// thread (the only writer of the status) and the HTTP workers (readers); its settings are fixed at
// creation. The status lock is held only to copy or update fields, never across a backup or a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "platform/guarded.hpp"

namespace brix {
class Database;
}

namespace brix::backup {

struct BackupSettings {
    bool enabled = true;
    // As configured; an interval of more than a century is waited as one century.
    std::uint64_t interval_hours = 24;
    std::uint64_t retention = 7;

    // The time between the end of one run and the start of the next.
    std::chrono::seconds interval() const;

    // ZUB_BACKUP_AUTO_ENABLED, ZUB_BACKUP_INTERVAL_HOURS and ZUB_BACKUP_RETENTION.
    static BackupSettings from_env();
};

// Members in the order the status answer lists them. Times are RFC 3339 texts in UTC.
struct BackupStatus {
    bool enabled = false;
    std::uint64_t interval_hours = 0;
    std::uint64_t retention = 0;
    std::optional<std::string> last_run_at;     // end of the last scheduled run, good or not
    bool last_run_ok = false;                   // false before the first run too
    std::optional<std::string> last_run_error;  // none after a success
    std::optional<std::string> last_filename;   // of the last success; kept through failures
    std::optional<std::string> next_run_at;
};

// A file the retention counts: "zub_backup_" ... ".db", whoever made it.
struct BackupFile {
    std::string name;
    std::filesystem::path path;
};

class BackupScheduler {
public:
    // A failed run is tried again after this wait, or the interval when that is shorter.
    static constexpr std::chrono::minutes kRetryAfterFailure{10};
    // How often the powered time is added to the database: what a power cut may lose of it.
    static constexpr std::chrono::minutes kPoweredTimeStep{10};

    BackupScheduler(std::filesystem::path data_dir, Database& database, BackupSettings settings, const Clock& clock);

    const BackupSettings& settings() const { return settings_; }
    std::filesystem::path backups_dir() const { return data_dir_ / "backups"; }

    // A copy of the published status; never waits for a backup under way.
    BackupStatus status() const;

    // Body of the zub-backup-sched thread, until the stop is requested: the first tick one
    // interval after the newest backup on disk; where the backup's name or the clock cannot be
    // trusted, one interval of powered time after the newest scheduled backup; one minute after
    // the start when there is none or that time is past. Then one interval's wait before each
    // further tick, or kRetryAfterFailure after a failed one.
    void run(std::stop_token stop);
    // One scheduled run: the room checked as for a backup on request, the backup, on success the
    // pruning and a new count of powered time, then the status. Whether the backup was taken.
    bool tick();

    // The backup files of the directory, in the order it lists them. Error: "read dir: {error}".
    static std::expected<std::vector<BackupFile>, std::string> list_backups(const std::filesystem::path& dir);

private:
    std::chrono::nanoseconds first_wait() const;
    // The newest backup on disk as its name dates it, when that and the clock can be trusted.
    std::optional<Clock::System> trusted_newest_backup(Clock::System now) const;
    // Waits `wait` in steps, adding each step to the powered time; false once stopped.
    bool wait_powered(std::chrono::nanoseconds wait, std::stop_token stop);
    // Down to the retention count, oldest first; just_made is the backup this run took.
    void prune(const std::string& just_made) const;

    const std::filesystem::path data_dir_;
    Database& database_;
    const std::filesystem::path db_path_;
    const BackupSettings settings_;
    const Clock& clock_;
    struct State {
        BackupStatus status;  // next_run_at is filled in from next_run as it is read
        std::optional<std::chrono::steady_clock::time_point> next_run;
    };
    platform::Guarded<State, std::shared_mutex> state_;
};

}  // namespace brix::backup
