#include "auth/password_change.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>

#include "auth/password_hash.hpp"

namespace brix::auth {
namespace {

void rollback_if_open(SQLite::Database& db) {
    if (sqlite3_get_autocommit(db.getHandle()) != 0)
        return;
    try {
        db.exec("ROLLBACK");
    } catch (const SQLite::Exception&) {
        // The failure that led here is the one worth reporting.
    }
}

}  // namespace

std::expected<PasswordChangeOutcome, std::string> apply_password_change(Database& database,
                                                                        std::string_view user_id,
                                                                        std::string_view old_password,
                                                                        std::string_view new_hash) {
    auto db = database.lock();
    try {
        db->exec("BEGIN IMMEDIATE");
        SQLite::Statement read(*db, "SELECT password_hash FROM users WHERE id = ?1");
        read.bind(1, std::string(user_id));
        if (!read.executeStep()) {
            rollback_if_open(*db);
            return std::unexpected(std::string("no users row for the caller"));
        }
        const std::string stored_hash = read.getColumn(0).getString();
        read.reset();
        if (!verify_password(old_password, stored_hash)) {
            db->exec("ROLLBACK");
            return PasswordChangeOutcome::kIncorrect;
        }
        // Only the hash just checked is replaced.
        SQLite::Statement update(*db,
                                 "UPDATE users SET password_hash = ?1, password_changed = 1, "
                                 "token_version = token_version + 1, updated_at = datetime('now') "
                                 "WHERE id = ?2 AND password_hash = ?3");
        update.bind(1, std::string(new_hash));
        update.bind(2, std::string(user_id));
        update.bind(3, stored_hash);
        if (update.exec() != 1) {
            db->exec("ROLLBACK");
            return PasswordChangeOutcome::kIncorrect;
        }
        db->exec("COMMIT");
        return PasswordChangeOutcome::kChanged;
    } catch (const std::exception& e) {
        rollback_if_open(*db);
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace brix::auth
