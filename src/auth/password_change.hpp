// Storing a user's new password once the current one has been checked, as one transaction.
// May be called from any thread; holds the shared database connection, and SQLite's write lock,
// from the check of the current password to the commit, so two changes for one user cannot both
// succeed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace brix::auth {

enum class PasswordChangeOutcome {
    kChanged,
    kIncorrect,  // the current password did not match, or the row changed meanwhile
};

// Replaces the hash, marks the password as changed and raises token_version, which ends every
// session of the user. The error is the database's description (also for a user without a row).
std::expected<PasswordChangeOutcome, std::string> apply_password_change(Database& database,
                                                                        std::string_view user_id,
                                                                        std::string_view old_password,
                                                                        std::string_view new_hash);

}  // namespace brix::auth
