#include "auth/login_check.hpp"

#include <SQLiteCpp/Statement.h>

#include "auth/password_hash.hpp"

namespace brix::auth {
namespace {

// A cost-12 bcrypt hash of random bytes nobody kept: it matches no password, and checking a
// password against it takes as long as checking a real account's hash.
constexpr std::string_view kDummyHash = "$2b$12$Qu9q5NHVVxxzG7R7c8MW.OcYsgYLEQ4fd9iovxeYL1cDtWjmUu7Dy";

struct StoredLogin {
    LoginUser user;
    std::string password_hash;
};

// The row, or nothing when there is none or a column has a type the schema does not give it.
std::optional<StoredLogin> find_user(SQLite::Database& db, std::string_view username) {
    SQLite::Statement query(db,
                            "SELECT id, username, password_hash, role, password_changed, token_version, "
                            "totp_secret FROM users WHERE username = ?1");
    query.bind(1, std::string(username));
    if (!query.executeStep())
        return std::nullopt;
    for (int text_column : {0, 1, 2, 3}) {
        if (!query.getColumn(text_column).isText())
            return std::nullopt;
    }
    if (!query.getColumn(4).isInteger() || !query.getColumn(5).isInteger())
        return std::nullopt;
    const auto totp = query.getColumn(6);
    if (!totp.isNull() && !totp.isText())
        return std::nullopt;
    return StoredLogin{
        .user =
            {
                .id = query.getColumn(0).getString(),
                .username = query.getColumn(1).getString(),
                .role = query.getColumn(3).getString(),
                .password_changed = query.getColumn(4).getInt64() != 0,
                .token_version = query.getColumn(5).getInt64(),
                .totp_secret = totp.isNull() ? std::nullopt : std::optional<std::string>(totp.getString()),
            },
        .password_hash = query.getColumn(2).getString(),
    };
}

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
    // Held across the bcrypt check too: one login is checked at a time.
    auto db = database.lock();
    std::optional<StoredLogin> stored;
    try {
        stored = find_user(*db, username);
    } catch (const std::exception&) {
        stored.reset();  // a failed lookup answers like an unknown name
    }
    if (!stored) {
        (void)verify_password(password, kDummyHash);
        return {};
    }
    const bool matches = verify_password(password, stored->password_hash);
    return {.user = std::move(stored->user), .password_matches = matches};
}

}  // namespace brix::auth
