/*
 * Reads and changes the users table, mostly returning the text of an exception as the error.
 * Lookups run on a read connection; changes take the shared connection's lock for one statement
 * through write or raised_version, while delete_user holds it over two. What a change depends on,
 * such as the password hash, stands in its WHERE clause, so the check and the change are one step.
 * highest_token_version and set_every_token_version run on the connection passed in and let
 * exceptions through.
 */
#include "db/user_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "db/strict_columns.hpp"

namespace brix::db {
namespace {

// user_row reads these columns by position, so this order and the indexes there must change
// together. The trailing space separates the WHERE clause that the callers append.
constexpr const char* kUserColumns =
    "SELECT id, username, password_hash, role, password_changed, token_version, totp_secret, totp_last_step "
    "FROM users ";

// Tests the stored types before building the row, because SQLite's getters convert instead of
// failing: a NULL token_version would read as 0. Only the two totp columns may be NULL, and they
// become empty optionals.
std::expected<UserRow, std::string> user_row(SQLite::Statement& row) {
    for (int text_column : {0, 1, 2, 3}) {
        if (!row.getColumn(text_column).isText())
            return std::unexpected(std::string("users row with a column of an unexpected type"));
    }
    const auto totp_secret = row.getColumn(6);
    const auto totp_last_step = row.getColumn(7);
    if (!row.getColumn(4).isInteger() || !row.getColumn(5).isInteger() ||
        !(totp_secret.isNull() || totp_secret.isText()) || !(totp_last_step.isNull() || totp_last_step.isInteger()))
        return std::unexpected(std::string("users row with a column of an unexpected type"));
    return UserRow{
        .id = row.getColumn(0).getString(),
        .username = row.getColumn(1).getString(),
        .password_hash = row.getColumn(2).getString(),
        .role = row.getColumn(3).getString(),
        .password_changed = row.getColumn(4).getInt64() != 0,
        .token_version = row.getColumn(5).getInt64(),
        .totp_secret = totp_secret.isNull() ? std::nullopt : std::optional<std::string>(totp_secret.getString()),
        .totp_last_step =
            totp_last_step.isNull() ? std::nullopt : std::optional<std::int64_t>(totp_last_step.getInt64()),
    };
}

// Keeps three outcomes apart: an error, no such user, and the user. The SQL must take its key at
// ?1, and only the first row is read.
UserLookup find_user(Database& database, const char* sql, std::string_view key) {
    try {
        auto reader = database.read();
        auto query = reader->query(sql);
        query->bind(1, std::string(key));
        if (!query->executeStep()) return std::nullopt;
        auto row = user_row(*query);
        if (!row) return std::unexpected(std::move(row.error()));
        return std::move(*row);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// One statement on the shared connection; its number of changed rows.
template <typename Bind>
std::expected<int, std::string> write(Database& database, const char* sql, Bind bind) {
    try {
        // Declared before the statement, so the statement is destroyed first and the lock is
        // released last.
        auto connection = database.lock();
        SQLite::Statement statement(*connection, sql);
        bind(statement);
        // SQLiteCpp's exec throws when a statement yields a row, which is why updates with
        // RETURNING go through raised_version instead.
        return statement.exec();
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// An update of one row that returns its new token version; nothing when it changed no row.
template <typename Bind>
std::expected<std::optional<std::int64_t>, std::string> raised_version(Database& database, const char* sql, Bind bind) {
    try {
        auto connection = database.lock();
        SQLite::Statement statement(*connection, sql);
        bind(statement);
        // RETURNING yields a row for each row updated, so no row means that the WHERE clause
        // matched nothing.
        if (!statement.executeStep()) return std::nullopt;
        const auto version = statement.getColumn(0).getInt64();
        // Ends the statement, and outside a transaction that commits the update, so a failed
        // commit is still caught here and no version is returned for it.
        statement.reset();
        return version;
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// Whether the statement changed a row.
std::expected<bool, std::string> changed_any(const std::expected<int, std::string>& changed) {
    if (!changed) return std::unexpected(changed.error());
    // Zero changed rows is an answer and not an error: the statement ran, but its condition
    // matched no row.
    return *changed != 0;
}

}  // namespace

UserLookup find_user_by_name(Database& database, std::string_view username) {
    // Built on the first call and kept, so the pointer handed to find_user stays valid.
    static const std::string sql = std::string(kUserColumns) + "WHERE username = ?1";
    return find_user(database, sql.c_str(), username);
}

UserLookup find_user_by_id(Database& database, std::string_view id) {
    static const std::string sql = std::string(kUserColumns) + "WHERE id = ?1";
    return find_user(database, sql.c_str(), id);
}

// Selects three columns instead of going through user_row, so the password hash and the totp
// secret are not loaded. The types are checked here just as strictly, and an unknown id gives an
// empty optional.
std::expected<std::optional<TokenOwner>, std::string> find_token_owner(Database& database, std::string_view id) {
    try {
        auto reader = database.read();
        auto query = reader->query("SELECT token_version, role, password_changed FROM users WHERE id = ?1");
        query->bind(1, std::string(id));
        if (!query->executeStep()) return std::nullopt;
        if (!query->getColumn(0).isInteger()) return std::unexpected(std::string("token_version is not an integer"));
        if (!query->getColumn(1).isText() || !query->getColumn(2).isInteger())
            return std::unexpected(std::string("users row with a column of an unexpected type"));
        return TokenOwner{.token_version = query->getColumn(0).getInt64(),
                          .role = query->getColumn(1).getString(),
                          .password_changed = query->getColumn(2).getInt64() != 0};
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<std::vector<UserSummary>, std::string> list_users(Database& database) {
    try {
        auto reader = database.read();
        auto query = reader->query("SELECT id, username, role, created_at FROM users ORDER BY username ASC");
        std::vector<UserSummary> users;
        // text_at throws on a wrong type or on invalid UTF-8, so one damaged row fails the whole
        // list instead of silently missing from it. An empty table gives an empty list.
        while (query->executeStep()) {
            // The only column here that may be NULL; a value that is neither NULL nor text still
            // throws.
            const auto created_at = query->getColumn(3);
            users.push_back({
                .id = text_at(*query, 0),
                .username = text_at(*query, 1),
                .role = text_at(*query, 2),
                .created_at = created_at.isNull() ? std::nullopt : std::optional<std::string>(text_at(*query, 3)),
            });
        }
        return users;
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// Inserts without looking for the name first, since a look before the insert could be out of date
// by the time it runs. The row starts with password_changed set to 1; the token version and the
// totp columns are not named, so they take the table's defaults.
std::expected<CreateOutcome, std::string> create_user(Database& database, const NewUser& user) {
    const auto inserted = write(database,
                                "INSERT INTO users (id, username, password_hash, role, password_changed) "
                                "VALUES (?1, ?2, ?3, ?4, 1)",
                                [&](SQLite::Statement& insert) {
                                    insert.bind(1, user.id);
                                    insert.bind(2, user.username);
                                    insert.bind(3, user.password_hash);
                                    insert.bind(4, user.role);
                                });
    if (inserted) return CreateOutcome::kCreated;
    // Two creations of one name race only here; the constraint decides.
    if (inserted.error().find("UNIQUE") != std::string::npos) return CreateOutcome::kNameTaken;
    // Other failures, such as a busy or full database, go back as their message.
    return std::unexpected(inserted.error());
}

std::expected<std::optional<std::string>, std::string> delete_user(Database& database, std::string_view id) {
    // One lock over both statements: the name returned is the name of the row deleted.
    auto connection = database.lock();
    // Lives outside the try block, so the name outlasts the lookup statement, which is finalized
    // before the delete begins.
    std::optional<std::string> username;
    try {
        SQLite::Statement lookup(*connection, "SELECT username FROM users WHERE id = ?1");
        lookup.bind(1, std::string(id));
        if (lookup.executeStep()) username = text_at(lookup, 0);
    } catch (const std::exception&) {
        username.reset();
    }
    if (!username) return std::nullopt;
    try {
        SQLite::Statement removal(*connection, "DELETE FROM users WHERE id = ?1");
        removal.bind(1, std::string(id));
        // The lock keeps out users of the shared connection, but another connection to the file
        // could have removed the row since the lookup.
        if (removal.exec() == 0) return std::nullopt;
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    return username;
}

// The increment is done inside the SQL, so two calls at once both count: version 4 becomes 6, not
// 5. An id that matches no row is a success as well.
std::expected<void, std::string> raise_token_version(Database& database, std::string_view id) {
    const auto raised = write(
        database, "UPDATE users SET token_version = token_version + 1, updated_at = datetime('now') WHERE id = ?1",
        [&](SQLite::Statement& update) { update.bind(1, std::string(id)); });
    if (!raised) return std::unexpected(raised.error());
    return {};
}

// COALESCE turns the NULL that MAX gives for an empty table into 0.
std::int64_t highest_token_version(SQLite::Database& db) {
    return db.execAndGet("SELECT COALESCE(MAX(token_version), 0) FROM users").getInt64();
}

// Without a WHERE clause each user gets the same version, whatever it was before, even a higher
// one; updated_at stays as it was.
void set_every_token_version(SQLite::Database& db, std::int64_t version) {
    SQLite::Statement update(db, "UPDATE users SET token_version = ?1");
    update.bind(1, version);
    update.exec();
}

// Replaces the hash only while the stored one still equals checked_hash. If two changes both start
// from hash A and the first stores B, the second finds no A, changes nothing and returns false.
// The version rises in the same statement, so a new hash is never stored with the old version.
std::expected<bool, std::string> replace_password(Database& database, std::string_view id,
                                                  std::string_view checked_hash, std::string_view new_hash) {
    return changed_any(
        write(database,
              "UPDATE users SET password_hash = ?1, password_changed = 1, token_version = token_version + 1, "
              "updated_at = datetime('now') WHERE id = ?2 AND password_hash = ?3",
              [&](SQLite::Statement& update) {
                  // The new hash is ?1 and the checked one ?3; both are strings, so swapping them
                  // would compile and simply match no row.
                  update.bind(1, std::string(new_hash));
                  update.bind(2, std::string(id));
                  update.bind(3, std::string(checked_hash));
              }));
}

// Stores the secret together with accepted_step, so accept_totp_step refuses that step afterwards:
// enabled with step 100, it turns down 100 and takes 101. A secret already stored is replaced. The
// result is the raised token version, or nothing when the id is unknown.
std::expected<std::optional<std::int64_t>, std::string> enable_totp(Database& database, std::string_view id,
                                                                    std::string_view secret_b32,
                                                                    std::int64_t accepted_step) {
    return raised_version(database,
                          "UPDATE users SET totp_secret = ?1, totp_last_step = ?2, token_version = token_version + 1, "
                          "updated_at = datetime('now') WHERE id = ?3 RETURNING token_version",
                          [&](SQLite::Statement& update) {
                              update.bind(1, std::string(secret_b32));
                              update.bind(2, accepted_step);
                              update.bind(3, std::string(id));
                          });
}

// Clears the secret and the last step together, and only while the stored hash equals
// checked_hash. An empty result means that the user is gone or the hash has changed; the two cases
// are not told apart.
std::expected<std::optional<std::int64_t>, std::string> disable_totp(Database& database, std::string_view id,
                                                                     std::string_view checked_hash) {
    return raised_version(
        database,
        "UPDATE users SET totp_secret = NULL, totp_last_step = NULL, token_version = token_version + "
        "1, updated_at = datetime('now') WHERE id = ?1 AND password_hash = ?2 RETURNING token_version",
        [&](SQLite::Statement& update) {
            update.bind(1, std::string(id));
            update.bind(2, std::string(checked_hash));
        });
}

// Uses up a step at most once: with 100 stored, 99 and 100 return false, while 101 returns true
// and becomes the stored step. Of two calls with the same step only the first changes the row. The
// secret must match too, so a step worked out for a replaced secret fails, and so does one for a
// user whose secret is NULL. The token version is left alone.
std::expected<bool, std::string> accept_totp_step(Database& database, std::string_view id, std::string_view secret_b32,
                                                  std::int64_t step) {
    return changed_any(write(database,
                             "UPDATE users SET totp_last_step = ?1 WHERE id = ?2 AND totp_secret = ?3 AND "
                             "(totp_last_step IS NULL OR totp_last_step < ?1)",
                             [&](SQLite::Statement& update) {
                                 update.bind(1, step);
                                 update.bind(2, std::string(id));
                                 update.bind(3, std::string(secret_b32));
                             }));
}

}  // namespace brix::db
