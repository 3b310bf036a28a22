// Storing a user's new password once the current one has been checked. May be called from any
// thread; the current hash is read and checked holding no lock, and the new one is stored only
// over the hash that was checked, so of two changes for one user only the first succeeds, and a
// change or deletion that came in between wins.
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
std::expected<PasswordChangeOutcome, std::string> apply_password_change(Database& database, std::string_view user_id,
                                                                        std::string_view old_password,
                                                                        std::string_view new_hash);

}  // namespace brix::auth
