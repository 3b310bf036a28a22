/*
 * Runs the single-statement reads and writes on telemetry_endpoints. The three writes go through
 * changed_rows(), which binds values as parameters and turns an exception into an error text, so
 * callers handle results, not throws.
 */
#include "services/telemetry/endpoints/endpoint_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "db/strict_columns.hpp"

namespace brix::telemetry {
namespace {

std::expected<bool, std::string> changed_rows(SQLite::Database& db, const char* sql, auto&&... values) {
    try {
        SQLite::Statement statement(db, sql);
        // SQLite numbers parameters from 1, hence the increment before use. Values bind left to
        // right and must follow the order of ?1, ?2 and so on in the SQL.
        int index = 0;
        (statement.bind(++index, values), ...);
        return statement.exec() > 0;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::expected<void, std::string> insert_endpoint(SQLite::Database& db, const TelemetryEndpoint& endpoint) {
    // endpoint.enabled is not written. The row count is ignored below because an insert that fails
    // throws.
    auto inserted =
        changed_rows(db, "INSERT INTO telemetry_endpoints (id, name, host, port, protocol) VALUES (?1, ?2, ?3, ?4, ?5)",
                     endpoint.id, endpoint.name, endpoint.host, endpoint.port, endpoint.protocol);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
}

std::expected<bool, std::string> delete_endpoint(SQLite::Database& db, std::string_view id) {
    return changed_rows(db, "DELETE FROM telemetry_endpoints WHERE id = ?1", std::string(id));
}

// SQLite counts matched rows even when the value stays the same, so enabling an enabled endpoint
// gives true; false means no row has the id.
std::expected<bool, std::string> set_endpoint_enabled(SQLite::Database& db, std::string_view id, bool enabled) {
    return changed_rows(db, "UPDATE telemetry_endpoints SET enabled = ?1 WHERE id = ?2", enabled ? 1 : 0,
                        std::string(id));
}

std::expected<std::optional<TelemetryEndpoint>, std::string> find_endpoint(SQLite::Database& db, std::string_view id) {
    try {
        SQLite::Statement row(db, "SELECT name, host, port, protocol FROM telemetry_endpoints WHERE id = ?1");
        row.bind(1, std::string(id));
        // A missing row is a normal, empty result, kept apart from a database error.
        if (!row.executeStep()) return std::nullopt;
        // The column numbers follow the SELECT list; change both together.
        return TelemetryEndpoint{
            .id = {},
            .name = db::text_at(row, 0),
            .host = db::text_at(row, 1),
            .port = db::int32_at(row, 2),
            .protocol = db::text_at(row, 3),
            .enabled = false,
        };
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace brix::telemetry
