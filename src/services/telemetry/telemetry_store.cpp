/*
 * Turns rows of the telemetry tables into plain records and writes the link record back. Each
 * function prepares its own statement on the caller's connection and keeps nothing between calls.
 * A standard exception from the database or a column reader is caught in the function and becomes
 * the error text of its result.
 */
#include "services/telemetry/telemetry_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "db/strict_columns.hpp"

namespace brix::telemetry {
namespace {

// The indices follow the SELECT list in load_endpoints, counted from 0; a column added or moved
// there must be changed here too.
TelemetryEndpoint endpoint_from_row(SQLite::Statement& row) {
    return TelemetryEndpoint{
        .id = db::text_at(row, 0),
        .name = db::text_at(row, 1),
        .host = db::text_at(row, 2),
        .port = db::int32_at(row, 3),
        .protocol = db::text_at(row, 4),
        .enabled = db::int32_at(row, 5) != 0,
    };
}

}  // namespace

std::expected<TelemetryConfig, std::string> load_config(SQLite::Database& db) {
    try {
        // Columns are read by position, from 0: udp_peer_port is the eighth name and so index 7.
        // NULL is accepted only in the two peer columns, where it gives an empty optional.
        SQLite::Statement row(db,
                              "SELECT enabled, connection_type, serial_port, baud_rate, protocol, udp_bind_port, "
                              "udp_peer_host, udp_peer_port FROM telemetry_config WHERE id = 1");
        if (!row.executeStep()) return std::unexpected(std::string("no telemetry_config row"));
        return TelemetryConfig{
            .enabled = db::int32_at(row, 0) != 0,
            .connection_type = db::text_at(row, 1),
            .serial_port = db::text_at(row, 2),
            .baud_rate = db::int32_at(row, 3),
            .protocol = db::text_at(row, 4),
            .udp_bind_port = db::int32_at(row, 5),
            .udp_peer_host = db::optional_text_at(row, 6),
            .udp_peer_port = db::optional_int32_at(row, 7),
        };
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<void, std::string> save_config(SQLite::Database& db, const TelemetryConfig& config) {
    try {
        // Parameters count from 1, and the id is the literal 1, so ?1 is enabled and ?8 is
        // udp_peer_port. The conflict branch copies every column but the id from the new values.
        SQLite::Statement upsert(db,
                                 "INSERT INTO telemetry_config (id, enabled, connection_type, serial_port, baud_rate, "
                                 "protocol, udp_bind_port, udp_peer_host, udp_peer_port) "
                                 "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                                 "ON CONFLICT (id) DO UPDATE SET enabled = excluded.enabled, "
                                 "connection_type = excluded.connection_type, serial_port = excluded.serial_port, "
                                 "baud_rate = excluded.baud_rate, protocol = excluded.protocol, "
                                 "udp_bind_port = excluded.udp_bind_port, udp_peer_host = excluded.udp_peer_host, "
                                 "udp_peer_port = excluded.udp_peer_port");
        upsert.bind(1, config.enabled ? 1 : 0);
        upsert.bind(2, config.connection_type);
        upsert.bind(3, config.serial_port);
        upsert.bind(4, config.baud_rate);
        upsert.bind(5, config.protocol);
        upsert.bind(6, config.udp_bind_port);
        // A parameter left unbound is NULL in SQLite, so an empty peer field also clears a value
        // stored earlier.
        if (config.udp_peer_host) upsert.bind(7, *config.udp_peer_host);
        if (config.udp_peer_port) upsert.bind(8, *config.udp_peer_port);
        upsert.exec();
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<std::vector<TelemetryEndpoint>, std::string> load_endpoints(SQLite::Database& db) {
    try {
        SQLite::Statement rows(db, "SELECT id, name, host, port, protocol, enabled FROM telemetry_endpoints");
        std::vector<TelemetryEndpoint> endpoints;
        while (rows.executeStep()) endpoints.push_back(endpoint_from_row(rows));
        // Reached only when every row was read; an exception on the way drops the rows gathered so
        // far, so no caller sees a partial list.
        return endpoints;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace brix::telemetry
