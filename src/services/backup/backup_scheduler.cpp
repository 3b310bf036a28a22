#include "services/backup/backup_scheduler.hpp"

#include <algorithm>

#include "clock/clock.hpp"
#include "clock/rfc3339.hpp"
#include "config/env.hpp"
#include "logger/process_log.hpp"
#include "services/backup/sqlite_backup.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::backup {
namespace {

// Far inside the system clock's range from any present date, so the next run's time can be
// written and the wait never wraps.
constexpr std::uint64_t kLongestIntervalHours = 100ull * 8766;
// The first run when no backup on disk sets the schedule, or the one it set is past.
constexpr auto kFirstRunAfterStart = std::chrono::minutes(1);

const std::shared_ptr<spdlog::logger>& scheduler_log() {
    static const auto log = log::target("brix_server::services::backup_scheduler");
    return log;
}

// A positive count from the variable; nothing when unset, not a number, or 0.
std::optional<std::uint64_t> positive_count(std::string_view name) {
    auto value = config::env_utf8(name);
    if (!value) return std::nullopt;
    auto count = text::parse_unsigned(*value);
    if (!count || *count == 0) return std::nullopt;
    return count;
}

// The name every backup the server takes has (zub_backup_<stamp>_<id>.db): only those are
// counted and pruned, never another file in the directory.
bool is_server_backup_name(std::string_view name) {
    return name.size() > 10 && name.starts_with("zub_backup_") && name.ends_with(".db");
}

BackupStatus initial_status(const BackupSettings& settings) {
    BackupStatus status;
    status.enabled = settings.enabled;
    status.interval_hours = settings.interval_hours;
    status.retention = settings.retention;
    return status;
}

}  // namespace

std::chrono::seconds BackupSettings::interval() const {
    return std::chrono::hours(std::min(interval_hours, kLongestIntervalHours));
}

BackupSettings BackupSettings::from_env() {
    BackupSettings s;
    if (auto flag = config::env_utf8("ZUB_BACKUP_AUTO_ENABLED")) {
        const auto t = text::trim(*flag);
        s.enabled = t == "1" || t == "true" || t == "TRUE" || t == "yes" || t == "YES";
    }
    if (auto hours = positive_count("ZUB_BACKUP_INTERVAL_HOURS")) s.interval_hours = *hours;
    if (auto retention = positive_count("ZUB_BACKUP_RETENTION")) s.retention = *retention;
    return s;
}

BackupScheduler::BackupScheduler(std::filesystem::path data_dir, std::filesystem::path db_path, BackupSettings settings)
    : data_dir_(std::move(data_dir)),
      db_path_(std::move(db_path)),
      settings_(settings),
      status_(initial_status(settings)) {}

// A restart keeps the schedule: a device that runs for a flight session at a time would never
// see a whole interval from its own start. A backup dated ahead of the clock (the clock was set
// back) waits no more than one interval.
std::chrono::nanoseconds BackupScheduler::first_wait(const Clock& clock) const {
    const auto now = clock.system_now();
    std::optional<Clock::System> newest;
    if (auto files = list_backups(backups_dir())) {
        for (const auto& file : *files) {
            const auto made = sqlite_backup::backup_name_time(file.name);
            if (made && (!newest || *made > *newest)) newest = made;
        }
    }
    const auto interval = settings_.interval();
    if (!newest || *newest + interval <= now) return kFirstRunAfterStart;
    return std::min<std::chrono::nanoseconds>(*newest + interval - now, interval);
}

void BackupScheduler::run(const Clock& clock, std::stop_token stop) {
    scheduler_log()->info("backup scheduler: started (interval={}h, retention={})", settings_.interval_hours,
                          settings_.retention);
    for (auto wait = first_wait(clock);; wait = settings_.interval()) {
        const auto next = format_rfc3339_utc(clock.system_now() + wait);
        status_.with([&](BackupStatus& s) { s.next_run_at = next; });
        if (!clock.wait_for(wait, stop)) return;
        tick(clock);
    }
}

void BackupScheduler::tick(const Clock& clock) {
    auto made = sqlite_backup::create_backup(db_path_, backups_dir(), clock);
    if (!made) {
        scheduler_log()->warn("backup scheduler: backup failed: {}", made.error());
        const auto at = format_rfc3339_utc(clock.system_now());
        status_.with([&](BackupStatus& s) {
            s.last_run_at = at;
            s.last_run_ok = false;
            s.last_run_error = made.error();
        });
        return;
    }
    scheduler_log()->info("backup scheduler: created {} ({} bytes)", made->file_name, made->size_bytes);
    prune();
    const auto at = format_rfc3339_utc(clock.system_now());
    status_.with([&](BackupStatus& s) {
        s.last_run_at = at;
        s.last_run_ok = true;
        s.last_run_error.reset();
        s.last_filename = made->file_name;
    });
}

// The time stamp leads the name at a fixed width, so the smallest names are the oldest backups.
// A file that cannot be deleted now is tried again after the next success.
void BackupScheduler::prune() const {
    auto files = list_backups(backups_dir());
    if (!files) {
        scheduler_log()->warn("backup scheduler: prune failed: {}", files.error());
        return;
    }
    if (files->size() <= settings_.retention) return;
    std::ranges::sort(*files, {}, &BackupFile::name);
    const auto excess = files->size() - settings_.retention;
    for (std::size_t i = 0; i < excess; ++i) {
        const auto& file = (*files)[i];
        std::error_code ec;
        std::filesystem::remove(file.path, ec);
        if (ec) {
            scheduler_log()->warn("backup scheduler: could not prune {}: {}", file.name, ec.message());
        } else {
            scheduler_log()->info("backup scheduler: pruned {}", file.name);
        }
    }
}

std::expected<std::vector<BackupFile>, std::string> BackupScheduler::list_backups(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return std::unexpected("read dir: " + ec.message());
    std::vector<BackupFile> files;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto name = text::to_valid_utf8(it->path().filename().native());
        if (is_server_backup_name(name)) files.push_back({std::move(name), it->path()});
    }
    return files;
}

}  // namespace brix::backup
