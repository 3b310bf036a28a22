// Reads and writes of the telemetry tables: the link configuration and the forwarding endpoints. Call with
// the shared connection locked; every function runs its statements on the connection it is given.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "services/telemetry/telemetry_config.hpp"

namespace brix::telemetry {

// The row with id 1. No row, a NULL where the column must hold a value, or an integer beyond
// 32 bits fails with the database's message.
std::expected<TelemetryConfig, std::string> load_config(SQLite::Database& db);

// Writes the record as row 1, inserting the row should it be missing, so that a success always
// leaves the record stored.
std::expected<void, std::string> save_config(SQLite::Database& db, const TelemetryConfig& config);

// Every endpoint row, enabled or not, in the table's stored order; the first unreadable row
// fails the whole load.
std::expected<std::vector<TelemetryEndpoint>, std::string> load_endpoints(SQLite::Database& db);

}  // namespace brix::telemetry
