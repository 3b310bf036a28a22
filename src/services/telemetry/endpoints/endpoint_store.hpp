// The changes the endpoint routes make to telemetry_endpoints, and the read of one row for its
// reachability test (the list is read with load_endpoints). Call with the shared connection
// locked; every function runs one statement on the connection it is given and fails with the
// database's message.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "services/telemetry/telemetry_config.hpp"

namespace brix::telemetry {

// A new row, enabled by the column's default.
std::expected<void, std::string> insert_endpoint(SQLite::Database& db, const TelemetryEndpoint& endpoint);

// Whether a row was removed or changed.
std::expected<bool, std::string> delete_endpoint(SQLite::Database& db, std::string_view id);
std::expected<bool, std::string> set_endpoint_enabled(SQLite::Database& db, std::string_view id, bool enabled);

// The row's name, host, port and protocol (id and enabled left empty); none when no row has the id.
std::expected<std::optional<TelemetryEndpoint>, std::string> find_endpoint(SQLite::Database& db, std::string_view id);

}  // namespace brix::telemetry
