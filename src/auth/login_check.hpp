// The checks of a sign-in that need no HTTP: the two failure-limiter keys of an attempt, and the
// users row with the hash its password is checked against. find_login may be called from any
// thread; it reads the row on a read-only connection, so the hash can then be checked holding
// no lock and no reference to the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace brix::auth {

struct LoginKeys {
    std::string address;  // "ip:<address>"
    std::string user;     // "ipu:<address>|<user name as given>"
};

LoginKeys login_keys(std::string_view client_address, std::string_view username);

// The users row of a sign-in, without its password hash.
struct LoginUser {
    std::string id;
    std::string username;
    std::string role;
    bool password_changed = false;
    std::int64_t token_version = 0;
    std::optional<std::string> totp_secret;  // base32; nothing when two-factor sign-in is off
};

struct LoginCheck {
    std::optional<LoginUser> user;  // nothing: no such user, or the lookup failed
    bool password_matches = false;
};

// The user a sign-in names and the hash its password is to match.
struct LoginCandidate {
    std::optional<LoginUser> user;  // nothing: no such user, or the lookup failed
    std::string password_hash;
};

// Never fails: an unknown name, a failed lookup or an unexpected row gets a fixed hash that
// matches no password and costs the same bcrypt work as a known name's, and no user, so neither
// the answer nor its timing tells which names exist. A change of the row after it was read (a
// new password, a deletion) orders after this sign-in: the session it yields is then refused
// from its first use.
LoginCandidate find_login(Database& database, std::string_view username);

}  // namespace brix::auth
