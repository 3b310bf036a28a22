/*
 * Edits the staged copy of a backup so that it fits this build before it replaces the live data.
 * Migrations run first, because the later steps work through this build's stores on the migrated
 * tables. After them the stored flight walk is forgotten, endpoints the rules refuse are deleted,
 * and accounts without a usable password are logged but kept. The first error ends the
 * preparation, and the live database is not involved at any point.
 */
#include "services/backup/restore_copy.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>

#include "db/database.hpp"
#include "logger/process_log.hpp"
#include "services/backup/backup_check.hpp"
#include "services/telemetry/endpoints/endpoint_rules.hpp"
#include "services/telemetry/endpoints/endpoint_store.hpp"
#include "services/telemetry/telemetry_store.hpp"
#include "services/telemetry/views/flight_walk_store.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::backup {
namespace {

namespace fs = std::filesystem;

const auto& copy_log() {
    // The static local makes the logger on first use and keeps it for later calls.
    static const auto logger = log::target("brix_server::backup");
    return logger;
}

std::unexpected<BackupFailure> preparation_failed(std::string text) {
    return std::unexpected(BackupFailure{FailureKind::kFailed, std::move(text)});
}

// A row the API would have refused forwards nothing: it is removed, not kept switched off, since
// switching it on again is not judged by those rules.
std::expected<void, std::string> drop_refused_endpoints(SQLite::Database& copy) {
    const auto endpoints = telemetry::load_endpoints(copy);
    if (!endpoints) return std::unexpected(endpoints.error());
    // The endpoints were loaded into a list beforehand, so deleting rows here does not disturb a
    // running query.
    for (const auto& endpoint : *endpoints) {
        const auto refused = telemetry::endpoint_rule_failure(endpoint);
        // For endpoint_rule_failure an empty result means the endpoint passes, and a value is the
        // reason it was refused.
        if (!refused) continue;
        if (auto removed = telemetry::delete_endpoint(copy, endpoint.id); !removed)
            return std::unexpected(removed.error());
        // The name and host come out of the backup file, so they are sanitized before they reach
        // the log.
        copy_log()->warn("restore: forwarding endpoint '{}' ({}:{}) left out: {}",
                         text::sanitize_for_log(endpoint.name), text::sanitize_for_log(endpoint.host), endpoint.port,
                         *refused);
    }
    return {};
}

}  // namespace

std::expected<void, BackupFailure> prepare_restore_copy(const fs::path& staging) {
    try {
        // Opened without the create flag, so a missing staging file is an error instead of a new
        // empty database. The connection closes at the end of the try block, before
        // restore_database opens the same file again.
        SQLite::Database copy(staging, SQLite::OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        // Every migration that needs a parameter is one a restorable backup has already applied.
        const db::MigrationParameter no_parameters =
            [](std::string_view name) -> std::expected<std::string, std::string> {
            // A migration that does ask for a parameter gets this error, which names the
            // parameter.
            return std::unexpected(fmt::format("migration parameter :{} is not available after a restore", name));
        };
        if (auto migrated = Database::run_migrations(copy, no_parameters); !migrated)
            return preparation_failed("Backup migration failed: " + migrated.error());
        telemetry::forget_flight_walk(copy);
        if (auto dropped = drop_refused_endpoints(copy); !dropped)
            return preparation_failed("Backup preparation failed: " + dropped.error());
        for (const auto& name : accounts_without_usable_password(copy)) {
            copy_log()->warn("restore: account '{}' comes back without a usable password hash; it cannot sign in",
                             text::sanitize_for_log(name));
        }
    } catch (const SQLite::Exception& e) {
        // Only SQLite's exceptions become a BackupFailure here; other types pass on to the caller.
        return preparation_failed(std::string("Backup preparation failed: ") + e.what());
    }
    return {};
}

}  // namespace brix::backup
