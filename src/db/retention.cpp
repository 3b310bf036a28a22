#include "db/retention.hpp"

#include <SQLiteCpp/Statement.h>

#include "clock/periodic.hpp"
#include "clock/wall_clock_steps.hpp"
#include "config/env.hpp"
#include "db/database.hpp"
#include "logger/process_log.hpp"
#include "text/strings.hpp"

namespace brix::db {

std::chrono::seconds retention_first_delay_from_env() {
    const auto text = config::env_nonempty("ZUB_RETENTION_FIRST_DELAY_SECS");
    const auto seconds = text ? text::parse_unsigned(*text) : std::nullopt;
    return seconds ? std::chrono::seconds(*seconds) : kRetentionFirstDelay;
}

void run_retention_pass(Database& database) {
    static const auto log = log::target("brix_server::db");
    try {
        // Rows are written in id order, so a row before an old one is at least as old, whatever a
        // clock that had not been set stamped it with. The writer moves the stamps of this
        // process's rows when the clock steps (app_log/log_writer).
        auto connection = database.lock();
        SQLite::Statement trim(*connection,
                               "DELETE FROM system_logs WHERE created_at < datetime('now', '-30 days') AND "
                               "(created_at >= ?1 OR id < (SELECT MAX(id) FROM system_logs WHERE created_at >= ?1 "
                               "AND created_at < datetime('now', '-30 days')))");
        trim.bind(1, kEarliestPlausibleSqlTime);
        const int removed = trim.exec();
        if (removed > 0) log->info("db-retention: trimmed {} old system_logs rows", removed);
    } catch (const std::exception& e) {
        log->warn("db-retention: delete failed: {}", e.what());
    }
}

void run_retention(Database& database, const Clock& clock, std::chrono::seconds first_delay, std::stop_token stop) {
    run_periodically(clock, std::move(stop), {first_delay, kRetentionInterval}, [&] { run_retention_pass(database); });
}

}  // namespace brix::db
