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

LoginCheck verify_login(Database& database, std::string_view username, std::string_view password) {
    // A failed lookup answers like an unknown name.
    const auto found = db::find_user_by_name(database, username);
    if (!found || !*found) {
        (void)verify_password(password, kDummyHash);
        return {};
    }
    const db::UserRow& row = **found;
    // A row without a usable password answers as slowly as one with a wrong one.
    if (!is_usable_password_hash(row.password_hash)) (void)verify_password(password, kDummyHash);
    const bool matches = verify_password(password, row.password_hash);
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
        .password_matches = matches,
    };
}

}  // namespace brix::auth
