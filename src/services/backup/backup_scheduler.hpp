// The scheduled database backups. One instance for the process, shared by its zub-backup-sched
// thread and the HTTP workers; its settings are fixed at creation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace brix {
class Clock;
}

namespace brix::backup {

struct BackupSettings {
    bool enabled = true;
    std::chrono::seconds interval{86400};
    std::uint64_t retention = 7;

    // ZUB_BACKUP_AUTO_ENABLED, ZUB_BACKUP_INTERVAL_HOURS and ZUB_BACKUP_RETENTION.
    static BackupSettings from_env();
};

// What the scheduler reports of itself: whether it runs, and its last and next runs as RFC 3339
// UTC texts.
struct BackupStatus {
    bool enabled = false;
    std::optional<std::string> last_run_at;
    std::optional<std::string> next_run_at;
};

class BackupScheduler {
public:
    BackupScheduler(std::filesystem::path data_dir, std::filesystem::path db_path, BackupSettings settings)
        : data_dir_(std::move(data_dir)), db_path_(std::move(db_path)), settings_(settings) {}

    const BackupSettings& settings() const { return settings_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& db_path() const { return db_path_; }

    // A copy of the current status. No backup has run in this build, so no run is known.
    BackupStatus status() const { return {.enabled = settings_.enabled, .last_run_at = {}, .next_run_at = {}}; }

    // Body of the zub-backup-sched thread, until the stop is requested. This build takes no
    // backups yet, so the thread only keeps its cadence.
    void run(const Clock& clock, std::stop_token stop);

private:
    const std::filesystem::path data_dir_;
    const std::filesystem::path db_path_;
    const BackupSettings settings_;
};

}  // namespace brix::backup
