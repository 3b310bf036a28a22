/*
 * Lists, creates and deletes accounts through the user store, with an admin check in each handler.
 * A creation passes the body reader, the admin check and the account rules before a password is
 * hashed and a row is written. Store failures become thrown AppErrors, so the log line and the
 * audit record are reached only after the store reports the change as made. A deletion also ends
 * the sessions of the account it removed.
 */
#include "api/auth/users.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>

#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/password_hash.hpp"
#include "auth/password_policy.hpp"
#include "auth/request_identity.hpp"
#include "auth/session_ends.hpp"
#include "crypto/random_uuid.hpp"
#include "db/database.hpp"
#include "db/user_store.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/sorted_object.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"

namespace brix::api {

namespace {

struct CreateUserRequest {
    std::string username;
    std::string password;
    std::string role;
};
// Boost.Describe sees only the members listed here, so a field added to the struct must be added
// to this list before reflection can find it.
BOOST_DESCRIBE_STRUCT(CreateUserRequest, (), (username, password, role))

constexpr std::size_t kMaxNewUsernameBytes = 64;

// Explicit ASCII ranges keep the answer independent of the locale. Each byte of a multi-byte UTF-8
// character falls outside them, so a name such as "zoë" is refused.
bool is_username_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// The first rule the new account breaks decides the refusal.
void check_new_account(const CreateUserRequest& account) {
    // Trimming serves only to catch a blank name; the size is that of the untrimmed text, in
    // bytes. 64 bytes pass and 65 are refused, while "bob " gets past here and fails the next
    // check on its space.
    if (text::trim(account.username).empty() || account.username.size() > kMaxNewUsernameBytes)
        throw AppError::bad_request("username must be 1-64 chars");
    if (!std::ranges::all_of(account.username, is_username_char))
        throw AppError::bad_request("username must contain only ASCII letters, digits, '_' '-' '.'");
    if (auto acceptable = auth::password_policy(account.password); !acceptable)
        throw AppError::bad_request(std::move(acceptable.error()));
    // The comparison is exact, so "Admin" is refused.
    if (account.role != "admin" && account.role != "readonly")
        throw AppError::bad_request("role must be 'admin' or 'readonly'");
}

}  // namespace

http::Response list_users(const http::Request& request, const AuthRoutes& routes) {
    auth::require_admin(request);
    const auto rows = db::list_users(routes.database);
    if (!rows) throw AppError::database(rows.error());
    boost::json::array users;
    for (const auto& row : *rows) {
        users.push_back(json::sorted_object({
            {"id", boost::json::value(row.id)},
            {"username", boost::json::value(row.username)},
            {"role", boost::json::value(row.role)},
            {"created_at", row.created_at ? boost::json::value(*row.created_at) : boost::json::value(nullptr)},
        }));
    }
    return http::Response::json(200, json::sorted_object({{"users", std::move(users)}}));
}

http::Response create_user(const http::Request& request, const AuthRoutes& routes) {
    // The body is judged before the caller, so a malformed body gets the reader's answer from anyone.
    auto account = http::read_json_record<CreateUserRequest>(request);
    if (!account) return std::move(account.error());
    const auto admin = auth::require_admin(request);
    check_new_account(*account);

    const auto id = crypto::random_uuid();
    const auto hash = auth::hash_password(account->password);
    if (!hash) throw AppError::from_bcrypt(hash.error());
    const auto created = db::create_user(
        routes.database, {.id = id, .username = account->username, .password_hash = *hash, .role = account->role});
    if (!created) throw AppError::internal("create user failed: " + created.error());
    // No lookup comes before the insert: the store's outcome alone tells a taken name, and by then
    // the password has already been hashed.
    if (*created == db::CreateOutcome::kNameTaken) throw AppError::bad_request("username already exists");

    routes.app_log.log("info", "auth",
                       fmt::format("User '{}' (role={}) created by '{}'", text::sanitize_for_log(account->username),
                                   text::sanitize_for_log(account->role), text::sanitize_for_log(admin.username)));
    // Neither the accepted names nor the two roles can hold a slash, so a detail such as
    // "bob/readonly" splits in just one way.
    audit::record(routes.database, admin.username, "users.create", account->username + "/" + account->role,
                  request.peer, routes.clock);
    return http::Response::json(200, json::sorted_object({{"id", boost::json::value(id)}}));
}

http::Response delete_user(const http::Request& request, const AuthRoutes& routes) {
    const auto admin = auth::require_admin(request);
    const std::string id(request.path_param("id").value_or(""));
    // Judged before the table is read, so the answer is the same whether or not the row exists.
    if (id == admin.sub) throw AppError::bad_request("Cannot delete your own account");

    const auto deleted = db::delete_user(routes.database, id);
    // The result has two layers: the outer one is empty when the store failed, the inner one when
    // no row had this id. Past both checks, the double dereference below yields the deleted user's
    // name.
    if (!deleted) throw AppError::internal("delete user failed: " + deleted.error());
    if (!*deleted) throw AppError::not_found("user not found");
    // Comes after both checks, so a refused or failed deletion leaves the user's sessions alone.
    routes.sessions.ended_with_change(id);
    const std::string& username = **deleted;

    routes.app_log.log("info", "auth",
                       fmt::format("User '{}' deleted by '{}'", text::sanitize_for_log(username),
                                   text::sanitize_for_log(admin.username)));
    audit::record(routes.database, admin.username, "users.delete", username, request.peer, routes.clock);
    return http::Response::empty(204);
}

}  // namespace brix::api
