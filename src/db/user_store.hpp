// The users table: accounts, their password hashes, session versions and second factors. Every
// statement on the table is here. Reads go through the read-only connections (they never wait
// for a long write or another request's password check); writes take the shared connection for
// one statement each. Callable from any thread that may block.
//
// Writes that follow a check made outside any lock (a password verified against a hash read
// earlier) state what they checked in their WHERE clause, so a change that came in between wins.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "db/database.hpp"

namespace brix::db {

struct UserRow {
    std::string id;
    std::string username;
    std::string password_hash;
    std::string role;
    bool password_changed = false;
    std::int64_t token_version = 0;
    std::optional<std::string> totp_secret;      // base32 as enabled; nothing while two-factor sign-in is off
    std::optional<std::int64_t> totp_last_step;  // the 30 s step of the last code accepted
};

// What the request gate checks a token against, and the rights it admits the token with: the
// row's, never the token's own, so a change of role (a restored users table included) holds at once.
struct TokenOwner {
    std::int64_t token_version = 0;
    std::string role;
    bool password_changed = false;
};

struct UserSummary {
    std::string id;
    std::string username;
    std::string role;
    std::optional<std::string> created_at;
};

struct NewUser {
    std::string id;
    std::string username;
    std::string password_hash;
    std::string role;
};

// The error of a failed statement is the database's description; a row whose columns have
// types the schema does not give them is an error too.
using UserLookup = std::expected<std::optional<UserRow>, std::string>;

UserLookup find_user_by_name(Database& database, std::string_view username);
UserLookup find_user_by_id(Database& database, std::string_view id);
std::expected<std::optional<TokenOwner>, std::string> find_token_owner(Database& database, std::string_view id);
// Ordered by name, byte-wise.
std::expected<std::vector<UserSummary>, std::string> list_users(Database& database);

enum class CreateOutcome { kCreated, kNameTaken };
// A new account, its password marked as changed.
std::expected<CreateOutcome, std::string> create_user(Database& database, const NewUser& user);
// The name of the row removed; nothing when there was none (or it could not be read).
std::expected<std::optional<std::string>, std::string> delete_user(Database& database, std::string_view id);
// Ends every session of the user; a missing row changes nothing.
std::expected<void, std::string> raise_token_version(Database& database, std::string_view id);
// The highest token version of any user of this connection's table, 0 without users. Throws
// SQLite::Exception.
std::int64_t highest_token_version(SQLite::Database& db);
// Gives every user of this connection's table the one token version. Throws SQLite::Exception.
void set_every_token_version(SQLite::Database& db, std::int64_t version);
// Stores the new hash, marks the password as changed and raises the token version, if the row
// still holds checked_hash. False when it does not (changed meanwhile, or gone).
std::expected<bool, std::string> replace_password(Database& database, std::string_view id,
                                                  std::string_view checked_hash, std::string_view new_hash);
// Turns the second factor on with this secret; accepted_step is the step of the code that
// proved it. Every session of the user ends with it: the token version it raised to, or
// nothing when there is no such row.
std::expected<std::optional<std::int64_t>, std::string> enable_totp(Database& database, std::string_view id,
                                                                    std::string_view secret_b32,
                                                                    std::int64_t accepted_step);
// Turns the second factor off if the row still holds checked_hash, ending every session of the
// user: the token version it raised to, or nothing when the row does not hold it.
std::expected<std::optional<std::int64_t>, std::string> disable_totp(Database& database, std::string_view id,
                                                                     std::string_view checked_hash);
// Records the step of a code just accepted for this secret, unless a code of this step or a
// later one was accepted before. False then (a replay), or when the secret is no longer stored.
std::expected<bool, std::string> accept_totp_step(Database& database, std::string_view id, std::string_view secret_b32,
                                                  std::int64_t step);

}  // namespace brix::db
