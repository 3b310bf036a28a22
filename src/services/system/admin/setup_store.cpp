/*
 * Reads the two single-row tables behind the checklist under one hold of the shared connection.
 * Each read has its own catch, so a damaged VPN row does not hide the onboarding flag, nor the
 * reverse. Error texts are kept in locals and logged after the connection is released.
 */
#include "services/system/admin/setup_store.hpp"

#include <stdexcept>

#include <SQLiteCpp/Statement.h>

#include "db/strict_columns.hpp"
#include "logger/process_log.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

const auto& setup_log() {
    static const auto log = log::target("brix_server::api::system");
    return log;
}

// Assigns to the snapshot only after both columns have been read and checked, so an exception
// leaves no half-filled VPN state.
void read_vpn_row(SQLite::Database& db, SetupSnapshot& snapshot) {
    SQLite::Statement row(db, "SELECT zerotier_network_id, enabled FROM vpn_config WHERE id = 1");
    if (!row.executeStep()) throw std::runtime_error("no vpn_config row");
    std::optional<std::string> network_id;
    // NULL is a legal value meaning no network; any other non-text type is an error and not
    // converted.
    if (!row.isColumnNull(0)) {
        if (!row.getColumn(0).isText()) throw std::runtime_error("zerotier_network_id is not text");
        network_id = text::to_valid_utf8(row.getColumn(0).getString());
    }
    const bool enabled = db::integer_at(row, 1) != 0;
    // Must be computed before the move on the next line empties network_id. A stored empty string
    // stays present in the optional but counts as not set.
    snapshot.network_id_set = network_id && !network_id->empty();
    snapshot.zerotier_network_id = std::move(network_id);
    snapshot.vpn_enabled = enabled;
}

bool read_onboarding_complete(SQLite::Database& db) {
    SQLite::Statement row(db, "SELECT onboarding_complete FROM system_config WHERE id = 1");
    if (!row.executeStep()) throw std::runtime_error("no system_config row");
    return db::integer_at(row, 0) != 0;
}

}  // namespace

SetupSnapshot setup_snapshot(Database& database) {
    SetupSnapshot snapshot;
    std::optional<std::string> vpn_error;
    std::optional<std::string> onboarding_error;
    {
        auto db = database.lock_timed("system::setup_checklist");
        try {
            read_vpn_row(*db, snapshot);
        } catch (const std::exception& e) {
            // Clears the whole snapshot, so this read has to stay ahead of the onboarding read; in
            // the other order it would wipe a flag already read.
            snapshot = {};
            vpn_error = e.what();
        }
        try {
            snapshot.onboarding_complete = read_onboarding_complete(*db);
        } catch (const std::exception& e) {
            onboarding_error = e.what();
        }
    }
    if (vpn_error) setup_log()->warn("setup_checklist: vpn_config read failed: {}", text::sanitize_for_log(*vpn_error));
    if (onboarding_error)
        setup_log()->warn("setup_checklist: system_config read failed: {}", text::sanitize_for_log(*onboarding_error));
    return snapshot;
}

}  // namespace brix::system
