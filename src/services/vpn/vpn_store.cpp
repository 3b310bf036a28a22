/*
 * Reads and updates the single vpn_config row. A missing row on loading and the exceptions thrown
 * while a statement is prepared, bound or run come back as text, so callers deal with
 * std::expected alone. Both writes are UPDATEs and insert nothing, so the row must exist
 * beforehand.
 */
#include "services/vpn/vpn_store.hpp"

#include <exception>

#include <SQLiteCpp/Statement.h>

#include "db/bind_optional.hpp"
#include "db/strict_columns.hpp"

namespace brix::vpn {
std::expected<VpnConfig, std::string> load_vpn_config(SQLite::Database& db) {
    try {
        SQLite::Statement row(db,
                              "SELECT vpn_type, enabled, zerotier_network_id, tailscale_auth_key FROM vpn_config "
                              "WHERE id = 1");
        if (!row.executeStep()) return std::unexpected("no vpn_config row");
        // The column indexes follow the order of the SELECT list, so the two must change together.
        // Any non-zero `enabled` reads as true.
        return VpnConfig{.vpn_type = db::optional_text_at(row, 0),
                         .enabled = db::integer_at(row, 1) != 0,
                         .zerotier_network_id = db::optional_text_at(row, 2),
                         .tailscale_auth_key = db::optional_text_at(row, 3)};
    } catch (const std::exception& error) {
        return std::unexpected(error.what());
    }
}

std::expected<void, std::string> save_vpn_config(SQLite::Database& db, const VpnConfig& config, KeySave key) {
    try {
        // Leaving the key column out of the second statement is what keeps the stored key; binding
        // NULL to it would erase the key instead.
        SQLite::Statement statement(
            db, key == KeySave::kWrite
                    ? "UPDATE vpn_config SET vpn_type=?1, enabled=?2, zerotier_network_id=?3, tailscale_auth_key=?4 "
                      "WHERE id=1"
                    : "UPDATE vpn_config SET vpn_type=?1, enabled=?2, zerotier_network_id=?3 WHERE id=1");
        db::bind_optional(statement, 1, config.vpn_type);
        statement.bind(2, config.enabled ? 1 : 0);
        db::bind_optional(statement, 3, config.zerotier_network_id);
        // Parameter 4 exists only in the kWrite statement. Binding it in the other would throw and
        // turn the save into a failure.
        if (key == KeySave::kWrite) db::bind_optional(statement, 4, config.tailscale_auth_key);
        statement.exec();
        return {};
    } catch (const std::exception& error) {
        return std::unexpected(error.what());
    }
}

// Touches the key alone; the type, the switch and the network ID stay as stored.
std::expected<void, std::string> clear_auth_key(SQLite::Database& db) {
    try {
        db.exec("UPDATE vpn_config SET tailscale_auth_key = NULL WHERE id = 1");
        return {};
    } catch (const std::exception& error) {
        return std::unexpected(error.what());
    }
}

}  // namespace brix::vpn
