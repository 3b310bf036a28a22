// Retention of the application log: the db-retention thread removes system_logs rows older
// than 30 days, first a minute after start, then every six hours; a row stamped before any
// plausible time goes once a row written after it is plausibly stamped and that old
// (db/stamped_rows.hpp). A pass runs on the shared connection: a connection of its own would be one
// more opener of the live file.
#pragma once

#include <chrono>
#include <stop_token>

#include "clock/clock.hpp"

namespace brix {
class Database;
}

namespace brix::db {

inline constexpr std::chrono::seconds kRetentionFirstDelay{60};
inline constexpr std::chrono::hours kRetentionInterval{6};

// The first delay: kRetentionFirstDelay, or ZUB_RETENTION_FIRST_DELAY_SECS when it is a decimal
// count of seconds (tests that watch a pass set it).
std::chrono::seconds retention_first_delay_from_env();

// One pass, aging rows from the wall time now; a failure is logged as a warning and left for the
// next pass.
void run_retention_pass(Database& database, Clock::System now);

// Body of the thread db-retention: passes after the first delay, then every interval, until the
// stop is requested.
void run_retention(Database& database, const Clock& clock, std::chrono::seconds first_delay, std::stop_token stop);

}  // namespace brix::db
