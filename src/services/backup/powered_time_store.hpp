// The powered time since the newest scheduled backup, kept in the one-row table
// backup_powered_time so that it outlives a power cut. Call with the shared connection locked.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>

namespace brix::backup {

// Nothing when no scheduled backup has been counted from yet.
std::expected<std::optional<std::chrono::seconds>, std::string> powered_since_backup(SQLite::Database& db);

// Adds the time powered since the last call; a row that is missing stays missing.
std::expected<void, std::string> add_powered_time(SQLite::Database& db, std::chrono::seconds powered);

// A scheduled backup was just taken: the count starts again from nothing.
std::expected<void, std::string> restart_powered_time(SQLite::Database& db);

}  // namespace brix::backup
