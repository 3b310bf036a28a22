#include "auth/login_check.hpp"

#include "auth/password_hash.hpp"
#include "db/user_store.hpp"

namespace brix::auth {
namespace {

// A cost-12 bcrypt hash of random bytes nobody kept: it matches no password, and checking a
// password against it takes as long as checking a real account's hash.
constexpr std::string_view kDummyHash = "$2b$12$Qu9q5NHVVxxzG7R7c8MW.OcYsgYLEQ4fd9iovxeYL1cDtWjmUu7Dy";

}  // namespace

LoginKeys login_keys(std::string_view client_address, std::string_view username) {
    std::string address = "ip:";
    address += client_address;
    std::string user = "ipu:";
    user += client_address;
    user += '|';
    user += username;
    return {.address = std::move(address), .user = std::move(user)};
}

LoginCandidate find_login(Database& database, std::string_view username) {
    // A failed lookup answers like an unknown name.
    const auto found = db::find_user_by_name(database, username);
    if (!found || !*found) return {.user = std::nullopt, .password_hash = std::string(kDummyHash)};
    const db::UserRow& row = **found;
    return {
        .user =
            LoginUser{
                .id = row.id,
                .username = row.username,
                .role = row.role,
                .password_changed = row.password_changed,
                .token_version = row.token_version,
                .totp_secret = row.totp_secret,
            },
        // A row without a usable password is checked against the fixed hash, which takes as long
        // and matches nothing.
        .password_hash = is_usable_password_hash(row.password_hash) ? row.password_hash : std::string(kDummyHash),
    };
}

}  // namespace brix::auth
