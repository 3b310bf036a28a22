#include "db/retention.hpp"

#include <optional>

#include "db/database.hpp"
#include "logger/process_log.hpp"

namespace brix::db {

void run_retention_pass(const std::filesystem::path& path) {
    static const auto log = log::target("brix_server::db");
    std::optional<SQLite::Database> db;
    try {
        db.emplace(Database::open_file(path));
    } catch (const std::exception& e) {
        log->warn("db-retention: could not open db: {}", e.what());
        return;
    }
    try {
        Database::set_pragmas(*db);
    } catch (const std::exception&) {
        // The delete works without them.
    }
    try {
        const int removed =
            db->exec("DELETE FROM system_logs WHERE created_at < datetime('now', '-30 days')");
        if (removed > 0)
            log->info("db-retention: trimmed {} old system_logs rows", removed);
    } catch (const std::exception& e) {
        log->warn("db-retention: delete failed: {}", e.what());
    }
}

void run_retention(const std::filesystem::path& path, const Clock& clock) {
    clock.sleep_for(kRetentionFirstDelay);
    for (;;) {
        run_retention_pass(path);
        clock.sleep_for(kRetentionInterval);
    }
}

}  // namespace brix::db
