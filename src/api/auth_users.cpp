/*
 * Lists, creates and deletes accounts with SQL run directly on the shared connection. Each handler
 * requires the admin role before it touches the table, holds the database lock just around its own
 * statements, and writes the log line and the audit record after letting the lock go. SQLite
 * exceptions are caught beside the statements and turned into AppErrors, so what the client sees
 * is decided here and not by the library.
 */
#include "api/auth_users.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>

#include "app.hpp"
#include "audit/audit_log.hpp"
#include "db/strict_columns.hpp"
#include "auth/password_hash.hpp"
#include "auth/password_policy.hpp"
#include "auth/request_identity.hpp"
#include "auth/sanitize_for_log.hpp"
#include "crypto/random_uuid.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/sorted_object.hpp"
#include "logger/app_logger.hpp"
#include "text/strings.hpp"

namespace brix::api {

namespace {

struct CreateUserRequest {
    std::string username;
    std::string password;
    std::string role;
};
// Reflection knows only the members named in this list; a new field of the struct has to be added
// here too.
BOOST_DESCRIBE_STRUCT(CreateUserRequest, (), (username, password, role))

constexpr std::size_t kMaxUsernameBytes = 64;

// Works on single bytes, so a non-ASCII letter is refused through the bytes of its UTF-8 form,
// whatever the locale.
bool is_username_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// The first rule the new account breaks decides the refusal.
void check_new_account(const CreateUserRequest& account) {
    // The length is counted on the name as sent, not on the trimmed one. A name of three spaces is
    // refused here as empty, while "bob " passes and is refused by the character check.
    if (text::trim(account.username).empty() || account.username.size() > kMaxUsernameBytes)
        throw AppError::bad_request("username must be 1-64 chars");
    if (!std::ranges::all_of(account.username, is_username_char))
        throw AppError::bad_request("username must contain only ASCII letters, digits, '_' '-' '.'");
    if (auto acceptable = auth::password_policy(account.password); !acceptable)
        throw AppError::bad_request(std::move(acceptable.error()));
    if (account.role != "admin" && account.role != "readonly")
        throw AppError::bad_request("role must be 'admin' or 'readonly'");
}

// Keeps SQL NULL as JSON null, apart from an empty string. The null test comes first so that the
// text reader is called only for a column that holds a value.
boost::json::value nullable_text_at(SQLite::Statement& row, int index) {
    if (row.getColumn(index).isNull())
        return nullptr;
    return boost::json::value(db::text_at(row, index));
}

}  // namespace

http::Response list_users(const http::Request& request, const AppState& state) {
    auth::require_admin(request);
    boost::json::array users;
    try {
        // The lock is declared before the statement, so the statement is destroyed first and never
        // outlives the hold on its connection. The rows are turned into JSON inside this block,
        // and the response is built after it.
        auto db = state.database->lock();
        // The byte-wise order puts upper-case names before lower-case ones.
        SQLite::Statement query(*db,
                                "SELECT id, username, role, created_at FROM users ORDER BY username ASC");
        while (query.executeStep()) {
            users.push_back(json::sorted_object({
                {"id", boost::json::value(db::text_at(query, 0))},
                {"username", boost::json::value(db::text_at(query, 1))},
                {"role", boost::json::value(db::text_at(query, 2))},
                {"created_at", nullable_text_at(query, 3)},
            }));
        }
    } catch (const std::exception& error) {
        throw AppError::from_sqlite(error);
    }
    return http::Response::json(200, json::sorted_object({{"users", std::move(users)}}));
}

http::Response create_user(const http::Request& request, const AppState& state) {
    // The body is judged before the caller, so a malformed body gets the reader's answer from anyone.
    auto account = http::read_json_record<CreateUserRequest>(request);
    if (!account)
        return std::move(account.error());
    const auto admin = auth::require_admin(request);
    check_new_account(*account);

    const auto id = crypto::random_uuid();
    // Hashed before the lock is taken: bcrypt is slow on purpose, and other requests can use the
    // shared connection meanwhile.
    const auto hash = auth::hash_password(account->password);
    if (!hash)
        throw AppError::from_bcrypt(hash.error());
    try {
        auto db = state.database->lock();
        // The new row sets password_changed to 1 explicitly, so it does not depend on a default of
        // the column.
        SQLite::Statement insert(*db,
                                 "INSERT INTO users (id, username, password_hash, role, password_changed) "
                                 "VALUES (?1, ?2, ?3, ?4, 1)");
        // Bind positions count from 1 and match ?1 to ?4, whereas the result columns read
        // elsewhere in this code count from 0.
        insert.bind(1, id);
        insert.bind(2, account->username);
        insert.bind(3, *hash);
        insert.bind(4, account->role);
        insert.exec();
    } catch (const std::exception& error) {
        // Two creations of one name race only here; the constraint decides.
        if (std::string_view(error.what()).find("UNIQUE") != std::string_view::npos)
            throw AppError::bad_request("username already exists");
        // Errors whose text lacks "UNIQUE" end here as internal ones. The AppError thrown above is
        // not caught by this same handler, so the two answers cannot mix.
        throw AppError::internal(std::string("create user failed: ") + error.what());
    }

    state.app_log->log(
        "info", "auth",
        fmt::format("User '{}' (role={}) created by '{}'", auth::sanitize_for_log(account->username),
                    auth::sanitize_for_log(account->role), auth::sanitize_for_log(admin.username)));
    // The lock ended with the try block, so the audit call is handed the database while this
    // handler no longer holds it.
    audit::record(*state.database, admin.username, "users.create", account->username + "/" + account->role,
                  request.peer);
    return http::Response::json(200, json::sorted_object({{"id", boost::json::value(id)}}));
}

http::Response delete_user(const http::Request& request, const AppState& state) {
    const auto admin = auth::require_admin(request);
    const std::string id(request.path_param("id").value_or(""));
    // Judged before the table is read, so the answer is the same whether or not the row exists.
    if (id == admin.sub)
        throw AppError::bad_request("Cannot delete your own account");

    // Declared outside the locked block because the log line and the audit record need the name
    // after the row is gone and the lock released.
    std::string username;
    {
        // One lock over both statements: the name logged is the name of the row deleted.
        auto db = state.database->lock();
        std::optional<std::string> found;
        try {
            SQLite::Statement lookup(*db, "SELECT username FROM users WHERE id = ?1");
            lookup.bind(1, id);
            if (lookup.executeStep())
                found = db::text_at(lookup, 0);
        } catch (const std::exception&) {
            // A lookup that throws leaves no name, so the request ends as not found and the DELETE
            // is not run.
            found.reset();
        }
        if (!found)
            throw AppError::not_found("user not found");
        int deleted = 0;
        try {
            SQLite::Statement removal(*db, "DELETE FROM users WHERE id = ?1");
            removal.bind(1, id);
            deleted = removal.exec();
        } catch (const std::exception& error) {
            throw AppError::internal(std::string("delete user failed: ") + error.what());
        }
        // exec returns the number of rows changed; zero means that nothing was removed, and the
        // handler stops before it can log a deletion.
        if (deleted == 0)
            throw AppError::not_found("user not found");
        username = std::move(*found);
    }

    state.app_log->log("info", "auth",
                       fmt::format("User '{}' deleted by '{}'", auth::sanitize_for_log(username),
                                   auth::sanitize_for_log(admin.username)));
    audit::record(*state.database, admin.username, "users.delete", username, request.peer);
    return http::Response::empty(204);
}

}  // namespace brix::api
