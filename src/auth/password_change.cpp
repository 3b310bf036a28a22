/*
 * Checks the old password against the stored hash, then swaps in the new hash only if that stored
 * hash is still in place. The caller supplies the new password already hashed.
 */
#include "auth/password_change.hpp"

#include "auth/password_hash.hpp"
#include "db/user_store.hpp"

namespace brix::auth {

std::expected<PasswordChangeOutcome, std::string> apply_password_change(Database& database, std::string_view user_id,
                                                                        std::string_view old_password,
                                                                        std::string_view new_hash) {
    const auto found = db::find_user_by_id(database, user_id);
    if (!found) return std::unexpected(found.error());
    // The outer result carries a database error, the inner one a missing row; both end as errors,
    // not as kIncorrect.
    if (!*found) return std::unexpected(std::string("no users row for the caller"));
    const std::string& stored_hash = (*found)->password_hash;
    if (!verify_password(old_password, stored_hash)) return PasswordChangeOutcome::kIncorrect;
    // Passing the verified hash makes this a compare-and-replace, so a row changed since the read
    // yields false.
    const auto replaced = db::replace_password(database, user_id, stored_hash, new_hash);
    if (!replaced) return std::unexpected(replaced.error());
    return *replaced ? PasswordChangeOutcome::kChanged : PasswordChangeOutcome::kIncorrect;
}

}  // namespace brix::auth
