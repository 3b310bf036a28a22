/*
 * Reads settings through single-value queries and sets the completion flag in a transaction of its
 * own. mark_onboarding_complete begins, lets set_complete_flag update or insert the row, and
 * commits; a failure comes back with its step, after a rollback if the transaction had begun. The
 * connection passed in must not be inside a transaction already, since SQLite refuses a second
 * BEGIN.
 */
#include "db/system_config_store.hpp"

#include <sqlite3.h>

#include "db/single_value.hpp"
#include "text/utf8.hpp"

namespace brix::db {
namespace {

std::string describe_failure(const std::exception& error) {
    return text::to_valid_utf8(error.what());
}

void roll_back_open_transaction(SQLite::Database& db) {
    // SQLite ends a transaction by itself after some errors, such as a full disk; autocommit is
    // then on again and a ROLLBACK would fail.
    if (sqlite3_get_autocommit(db.getHandle()) != 0) return;
    try {
        db.exec("ROLLBACK");
    } catch (const std::exception&) {
        // A failed rollback leaves nothing more to try.
    }
}

std::expected<void, OnboardingWriteError> set_complete_flag(SQLite::Database& db) {
    int changed = 0;
    try {
        changed = db.exec("UPDATE system_config SET onboarding_complete = 1 WHERE id = 1");
    } catch (const std::exception& error) {
        return std::unexpected(
            OnboardingWriteError{OnboardingWriteStep::kUpdate, "update failed: " + describe_failure(error)});
    }
    // SQLite counts the rows matched, even when the flag was already 1, so zero means that the row
    // is missing.
    if (changed > 0) return {};
    try {
        db.exec("INSERT INTO system_config (id, onboarding_complete) VALUES (1, 1)");
    } catch (const std::exception& error) {
        return std::unexpected(
            OnboardingWriteError{OnboardingWriteStep::kUpdate, "insert failed: " + describe_failure(error)});
    }
    return {};
}

}  // namespace

bool onboarding_complete(Database& database) {
    // The lock is a temporary that lives to the end of the full expression, so the query runs
    // under it.
    return single_integer(*database.lock(), "SELECT onboarding_complete FROM system_config WHERE id = 1").value_or(0) !=
           0;
}

bool vantor_disabled(Database& database) {
    return single_integer(*database.read(), "SELECT vantor_disabled FROM system_config WHERE id = 1").value_or(0) != 0;
}

SimModeSources sim_mode_sources(Database& database) {
    auto reader = database.read();
    return {.connection_type = single_text(*reader, "SELECT connection_type FROM telemetry_config WHERE id = 1"),
            .camera_type = single_text(*reader, "SELECT camera_type FROM camera_config WHERE id = 1")};
}

std::expected<void, OnboardingWriteError> mark_onboarding_complete(SQLite::Database& db) {
    try {
        // IMMEDIATE takes the write lock now, so a busy database is reported as kBegin, before
        // anything has changed.
        db.exec("BEGIN IMMEDIATE");
    } catch (const std::exception& error) {
        return std::unexpected(
            OnboardingWriteError{OnboardingWriteStep::kBegin, "failed to begin tx: " + describe_failure(error)});
    }
    if (auto marked = set_complete_flag(db); !marked) {
        roll_back_open_transaction(db);
        return marked;
    }
    try {
        db.exec("COMMIT");
    } catch (const std::exception& error) {
        // A COMMIT that fails as busy leaves the transaction open, which would block the next
        // BEGIN on this connection.
        roll_back_open_transaction(db);
        return std::unexpected(
            OnboardingWriteError{OnboardingWriteStep::kCommit, "tx commit failed: " + describe_failure(error)});
    }
    return {};
}

}  // namespace brix::db
