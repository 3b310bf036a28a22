/*
 * Trims aged rows from the application log, once after a first delay and then at a fixed interval
 * until stopped. The cutoff follows from the system time handed to each pass.
 */
#include "db/retention.hpp"

#include "clock/periodic.hpp"
#include "config/env.hpp"
#include "db/database.hpp"
#include "db/stamped_rows.hpp"
#include "logger/process_log.hpp"
#include "text/strings.hpp"

namespace brix::db {

std::chrono::seconds retention_first_delay_from_env() {
    const auto text = config::env_nonempty("ZUB_RETENTION_FIRST_DELAY_SECS");
    const auto seconds = text ? text::parse_unsigned(*text) : std::nullopt;
    // Tests whether a number was parsed, not its value; unset, empty or unreadable text gives the
    // default.
    return seconds ? std::chrono::seconds(*seconds) : kRetentionFirstDelay;
}

void run_retention_pass(Database& database, Clock::System now) {
    static const auto log = log::target("brix_server::db");
    try {
        // The writer moves the stamps of this process's rows when the clock steps (app_log/log_writer).
        const int removed = delete_aged_rows(*database.lock(), kAppLog, now);
        if (removed > 0) log->info("db-retention: trimmed {} old system_logs rows", removed);
    } catch (const std::exception& e) {
        // The failure ends here, so the periodic run goes on and the next pass tries again.
        log->warn("db-retention: delete failed: {}", e.what());
    }
}

void run_retention(Database& database, const Clock& clock, std::chrono::seconds first_delay, std::stop_token stop) {
    // The time is read inside the lambda, anew for each pass; captured once, it would freeze the
    // cutoff.
    run_periodically(clock, std::move(stop), {first_delay, kRetentionInterval},
                     [&] { run_retention_pass(database, clock.system_now()); });
}

}  // namespace brix::db
