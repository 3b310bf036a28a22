#include "services/backup/backup_scheduler.hpp"

#include <algorithm>
#include <tuple>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "clock/clock.hpp"
#include "clock/rfc3339.hpp"
#include "clock/wall_clock_steps.hpp"
#include "config/env.hpp"
#include "db/database.hpp"
#include "logger/process_log.hpp"
#include "services/backup/powered_time_store.hpp"
#include "services/backup/sqlite_backup.hpp"
#include "services/backup/take_backup.hpp"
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

// The highest row id the backup's application log reached: a mark of how far the device's life
// it holds, whatever clock named it. Nothing when it cannot be read. Opened immutable, so that
// reading a backup in WAL mode leaves no -wal or -shm file beside it.
std::optional<std::int64_t> log_mark(const std::filesystem::path& path) {
    std::string uri = "file:";
    for (const char c : path.string()) {
        if (c == '%' || c == '?' || c == '#') {
            uri += fmt::format("%{:02x}", static_cast<unsigned char>(c));
        } else {
            uri += c;
        }
    }
    uri += "?immutable=1";
    try {
        SQLite::Database db(uri, SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        SQLite::Statement seq(db, "SELECT seq FROM sqlite_sequence WHERE name = 'system_logs'");
        if (seq.executeStep()) return seq.getColumn(0).getInt64();
    } catch (const SQLite::Exception&) {
    }
    return std::nullopt;
}

// The backups, oldest first: by the time their names carry. One named before any plausible time
// (taken while the clock was not set) says nothing by its name; it is placed by what it holds,
// just after the newest plausibly named backup whose application log it has reached, and so is
// not the first to go for a 1970 name. The backup just made is the newest whatever it is named.
std::vector<BackupFile> oldest_first(std::vector<BackupFile> files, const std::string& just_made) {
    struct Aged {
        BackupFile file;
        std::optional<Clock::System> named;  // plausible name times only
        std::optional<std::int64_t> mark;
        Clock::System place = Clock::System::min();
    };
    std::vector<Aged> aged;
    for (auto& file : files) {
        auto named = sqlite_backup::backup_name_time(file.name);
        if (named && *named < kEarliestPlausibleTime) named.reset();
        auto mark = log_mark(file.path);
        aged.push_back({std::move(file), named, mark});
    }
    for (auto& a : aged) {
        if (a.named) a.place = *a.named;
        if (a.named || !a.mark) continue;
        for (const auto& b : aged)
            if (b.named && b.mark && *b.mark <= *a.mark) a.place = std::max(a.place, *b.named);
    }
    const auto key = [&](const Aged& a) {
        return std::tuple(a.file.name == just_made, a.place, !a.named, a.mark.value_or(-1), a.file.name);
    };
    std::ranges::sort(aged, [&](const Aged& a, const Aged& b) { return key(a) < key(b); });
    std::vector<BackupFile> ordered;
    for (auto& a : aged) ordered.push_back(std::move(a.file));
    return ordered;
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

BackupScheduler::BackupScheduler(std::filesystem::path data_dir, Database& database, BackupSettings settings,
                                 const Clock& clock)
    : data_dir_(std::move(data_dir)),
      database_(database),
      db_path_(database.path()),
      settings_(settings),
      clock_(clock),
      state_(State{.status = initial_status(settings), .next_run = std::nullopt}) {}

BackupStatus BackupScheduler::status() const {
    auto [status, next_run] = state_.read([](const State& s) { return std::pair(s.status, s.next_run); });
    if (next_run) status.next_run_at = format_rfc3339_utc(wall_time_of(clock_, *next_run));
    return status;
}

// A restart keeps the schedule: a device that runs for a flight session at a time would never
// see a whole interval from its own start. Only a backup named by a clock that was set, and not
// ahead of this one, sets it: one named ahead (a clock that ran ahead, or this one is behind)
// would postpone every backup, and a clock that is not set yet cannot say how long ago any was.
std::optional<Clock::System> BackupScheduler::trusted_newest_backup(Clock::System now) const {
    if (now < kEarliestPlausibleTime) return std::nullopt;
    std::optional<Clock::System> newest;
    if (auto files = list_backups(backups_dir())) {
        for (const auto& file : *files) {
            const auto made = sqlite_backup::backup_name_time(file.name);
            if (made && *made >= kEarliestPlausibleTime && *made <= now && (!newest || *made > *newest)) newest = made;
        }
    }
    return newest;
}

// Without a date to count from, a vehicle that has no battery-backed clock and no network time
// would back up at every power-on: its powered time since the newest scheduled backup stands in.
std::chrono::nanoseconds BackupScheduler::first_wait() const {
    const auto now = clock_.system_now();
    const auto interval = settings_.interval();
    if (const auto newest = trusted_newest_backup(now)) {
        if (*newest + interval <= now) return kFirstRunAfterStart;
        return *newest + interval - now;
    }
    const auto files = list_backups(backups_dir());
    if (!files || files->empty()) return kFirstRunAfterStart;
    const auto powered = powered_since_backup(*database_.lock());
    if (!powered) scheduler_log()->warn("backup scheduler: powered time unreadable: {}", powered.error());
    if (!powered || !*powered || **powered + kFirstRunAfterStart >= interval) return kFirstRunAfterStart;
    return interval - **powered;
}

bool BackupScheduler::wait_powered(std::chrono::nanoseconds wait, std::stop_token stop) {
    const auto due = clock_.steady_now() + wait;
    for (auto from = clock_.steady_now(); from < due; from = clock_.steady_now()) {
        const bool waited = clock_.wait_for(std::min<std::chrono::nanoseconds>(due - from, kPoweredTimeStep), stop);
        const auto powered = std::chrono::duration_cast<std::chrono::seconds>(clock_.steady_now() - from);
        if (auto added = add_powered_time(*database_.lock(), powered); !added)
            scheduler_log()->warn("backup scheduler: powered time not kept: {}", added.error());
        if (!waited) return false;
    }
    return true;
}

void BackupScheduler::run(std::stop_token stop) {
    scheduler_log()->info("backup scheduler: started (interval={}h, retention={})", settings_.interval_hours,
                          settings_.retention);
    const auto retry = std::min<std::chrono::nanoseconds>(kRetryAfterFailure, settings_.interval());
    for (auto wait = first_wait();;) {
        const auto next = clock_.steady_now() + wait;
        state_.with([&](State& s) { s.next_run = next; });
        if (!wait_powered(wait, stop)) return;
        wait = tick() ? settings_.interval() : retry;
    }
}

bool BackupScheduler::tick() {
    std::expected<sqlite_backup::BackupOutcome, std::string> made;
    if (auto room = prepare_backup_room(db_path_, backups_dir()); !room) {
        made = std::unexpected(std::move(room.error().text));
    } else {
        made = sqlite_backup::create_backup(db_path_, backups_dir(), clock_);
    }
    if (!made) {
        scheduler_log()->warn("backup scheduler: backup failed: {}", made.error());
        const auto at = format_rfc3339_utc(clock_.system_now());
        state_.with([&](State& s) {
            s.status.last_run_at = at;
            s.status.last_run_ok = false;
            s.status.last_run_error = made.error();
        });
        return false;
    }
    scheduler_log()->info("backup scheduler: created {} ({} bytes)", made->file_name, made->size_bytes);
    if (auto restarted = restart_powered_time(*database_.lock()); !restarted)
        scheduler_log()->warn("backup scheduler: powered time not kept: {}", restarted.error());
    prune(made->file_name);
    const auto at = format_rfc3339_utc(clock_.system_now());
    state_.with([&](State& s) {
        s.status.last_run_at = at;
        s.status.last_run_ok = true;
        s.status.last_run_error.reset();
        s.status.last_filename = made->file_name;
    });
    return true;
}

// A file that cannot be deleted now is tried again after the next success.
void BackupScheduler::prune(const std::string& just_made) const {
    auto files = list_backups(backups_dir());
    if (!files) {
        scheduler_log()->warn("backup scheduler: prune failed: {}", files.error());
        return;
    }
    if (files->size() <= settings_.retention) return;
    const auto ordered = oldest_first(std::move(*files), just_made);
    const auto excess = ordered.size() - settings_.retention;
    for (std::size_t i = 0; i < excess; ++i) {
        const auto& file = ordered[i];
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
