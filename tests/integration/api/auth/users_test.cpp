// Account management: the admin-only rule, the checks of a new account in their order, the list
// order and shape, and the deletion rules, against a real migrated database.
#include <regex>
#include <string>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "api/auth/users.hpp"
#include "auth/password_hash.hpp"
#include "db/database.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"

namespace brix {
namespace {

using test::ApiCall;
using test::AuditRow;

// Exercises the handlers that list, create and delete accounts, first called directly through a
// fixture and then through the application's routes. The tests send a request with chosen claims
// and check the answer, then look at what it left behind: the names listed, the users row, the log
// and the audit rows. Refused requests must leave none of these changed. The order of the checks
// is pinned by input that breaks several rules at once, where only the first may be reported.
std::string create_body(std::string_view username, std::string_view password, std::string_view role) {
    return boost::json::serialize(boost::json::object{{"username", username}, {"password", password}, {"role", role}});
}

// The helpers act as the administrator unless told otherwise, and std::nullopt stands for a caller
// without an identity. The two queries read columns that the list answer does not show.
class UserManagement : public testing::Test, public test::ApiFixture {
protected:
    http::Response list(const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        return test::answer([&] {
            return api::list_users(test::api_request({.path = "/api/auth/users", .claims = claims}), auth_routes());
        });
    }
    http::Response create(const std::string& body,
                          const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        return test::answer([&] {
            return api::create_user(
                test::api_request({.method = "POST", .path = "/api/auth/users", .claims = claims, .json_body = body}),
                auth_routes());
        });
    }
    http::Response remove(const std::string& id,
                          const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        return test::answer([&] {
            auto request = test::api_request({.method = "DELETE", .path = "/api/auth/users/" + id, .claims = claims});
            // No router runs in a direct call, so nothing takes the id out of the path; the
            // handler gets it from path_params, which must be filled by hand.
            request.path_params = {{"id", id}};
            return api::delete_user(request, auth_routes());
        });
    }
    // std::nullopt means that there is no such row, which keeps a missing account apart from one
    // whose flag is 0.
    std::optional<std::int64_t> password_changed(std::string_view id) const {
        auto db = database().lock();
        SQLite::Statement query(*db, "SELECT password_changed FROM users WHERE id = ?1");
        query.bind(1, std::string(id));
        if (!query.executeStep()) return std::nullopt;
        return query.getColumn(0).getInt64();
    }
    // A missing row gives an empty string, so a check of a password against it fails instead of
    // throwing here.
    std::string password_hash(std::string_view id) const {
        auto db = database().lock();
        SQLite::Statement query(*db, "SELECT password_hash FROM users WHERE id = ?1");
        query.bind(1, std::string(id));
        return query.executeStep() ? query.getColumn(0).getString() : std::string();
    }
    std::vector<std::string> listed_names() const {
        std::vector<std::string> names;
        // The parsed answer is kept in a variable because the loop refers into it; looping over a
        // temporary's "users" array would leave that reference dangling. The names keep the order
        // of the answer, so callers can compare the order as well.
        const auto listed = test::json_of(list());
        for (const auto& entry : listed.at("users").as_array()) names.emplace_back(entry.at("username").as_string());
        return names;
    }
};

TEST_F(UserManagement, FreshInstallationListsTheBuiltInAdministratorWithSortedKeys) {
    const auto reply = list();
    ASSERT_EQ(reply.status(), 200);
    const auto users = test::json_of(reply).at("users").as_array();
    ASSERT_EQ(users.size(), 1u);
    // The creation time differs from run to run, so it is taken from the answer and put back into
    // the expected text. The comparison of the whole body then still pins the key order and shows
    // that no other field, such as the password hash, is listed.
    const auto created_at = std::string(users[0].at("created_at").as_string());
    EXPECT_EQ(test::body_of(reply), R"({"users":[{"created_at":")" + created_at +
                                        R"(","id":"default-admin","role":"admin","username":"admin"}]})");
}

TEST_F(UserManagement, EveryRouteIsForAdministratorsOnly) {
    // The body is valid and the account to delete is not the caller's own, so nothing but the
    // missing role can be behind the refusals.
    const auto valid = create_body("newcomer", "passw0rd", "readonly");
    struct Case {
        std::optional<auth::Claims> claims;
        int status;
        std::string_view error;
    };
    // A missing identity is a 401, while a known caller without the role gets a 403. The role is
    // compared exactly: "ADMIN" does not count as admin.
    const Case cases[] = {
        {std::nullopt, 401, "Invalid token"},
        {test::claims_for("u-1", "reader", "readonly"), 403, "Admin access required"},
        {test::trusted_viewer_claims(), 403, "Admin access required"},
        {test::claims_for("u-2", "shouty", "ADMIN"), 403, "Admin access required"},
    };
    for (const auto& c : cases) {
        for (const auto& reply : {list(c.claims), create(valid, c.claims), remove("default-admin", c.claims)}) {
            EXPECT_EQ(reply.status(), c.status) << (c.claims ? c.claims->role : "none");
            EXPECT_EQ(test::error_of(reply), c.error);
        }
    }
    // If a create or a delete had gone through despite its answer, a name would have been added or
    // the administrator would be missing.
    EXPECT_EQ(listed_names(), std::vector<std::string>{"admin"});
    EXPECT_TRUE(audit_rows().empty());
}

TEST_F(UserManagement, MalformedBodiesAreRefusedByTheReaderBeforeTheAdminCheck) {
    // With a well-formed body this caller would get a 403, so a 400 shows that the body is read
    // first.
    const auto reader = test::claims_for("u-1", "reader", "readonly");
    // The bodies have an unknown field, a missing role, a repeated role and a password sent as a
    // number. The repeated key is refused outright, so neither of its two values is picked.
    for (const auto* body : {R"({"username":"a","password":"passw0rd","role":"readonly","extra":1})",
                             R"({"username":"a","password":"passw0rd"})",
                             R"({"username":"a","password":"passw0rd","role":"readonly","role":"admin"})",
                             R"({"username":"a","password":12345678,"role":"readonly"})"}) {
        const auto reply = create(body, reader);
        EXPECT_EQ(reply.status(), 400) << body;
        EXPECT_TRUE(test::error_of(reply).starts_with("Json deserialize error: ")) << test::body_of(reply);
    }
}

TEST_F(UserManagement, NewAccountChecksComeInOrderAndLeaveNoTrace) {
    constexpr std::string_view kLength = "username must be 1-64 chars";
    constexpr std::string_view kChars = "username must contain only ASCII letters, digits, '_' '-' '.'";
    constexpr std::string_view kPassword = "Password must be 8-72 bytes with at least one letter and one digit";
    constexpr std::string_view kRole = "role must be 'admin' or 'readonly'";
    std::string accented33;
    // The limit of 64 counts bytes, although the message says chars: these 33 characters take 66
    // bytes and must fail on length. Counted as characters they would pass and fail on the
    // character rule instead.
    for (int i = 0; i < 33; ++i) accented33 += "\xC3\xA9";  // 66 bytes in 33 characters
    struct Case {
        std::string username;
        std::string password;
        std::string role;
        std::string_view error;
    };
    // Rows go from the first check to the last: length, characters, password, role. The early ones
    // also carry a bad password and role, which must not be reported. White space alone counts as
    // an empty name, yet " bob" is not trimmed into a valid one. The last row uses a name that is
    // taken, so the role is checked before the name is looked up.
    const Case cases[] = {
        {"", "x", "nobody", kLength},
        {"   ", "x", "nobody", kLength},
        {"\xE2\x80\x83\t", "x", "nobody", kLength},  // Unicode white space only
        {std::string(65, 'a'), "x", "nobody", kLength},
        {accented33, "x", "nobody", kLength},
        {" bob", "x", "nobody", kChars},
        {"bob smith", "x", "nobody", kChars},
        {"b\xC3\xA9"
         "b",
         "x", "nobody", kChars},
        {"bob/1", "x", "nobody", kChars},
        {"bob", "abcdefgh", "nobody", kPassword},
        {"bob", "abc1", "nobody", kPassword},
        {"bob", "abcdefg1", "Admin", kRole},
        {"bob", "abcdefg1", "", kRole},
        {"admin", "abcdefg1", "viewer", kRole},
    };
    for (const auto& c : cases) {
        const auto reply = create(create_body(c.username, c.password, c.role));
        EXPECT_EQ(reply.status(), 400) << c.username;
        EXPECT_EQ(test::error_of(reply), c.error) << c.username;
    }
    EXPECT_EQ(listed_names(), std::vector<std::string>{"admin"});
    EXPECT_TRUE(app_log_lines("auth").empty());
    EXPECT_TRUE(audit_rows().empty());
}

TEST_F(UserManagement, CreatedAccountsNeedNoPasswordChangeAndNamesAreCaseSensitive) {
    // The administrator still has its initial password: the new account's flag is its own.
    database().lock()->exec("UPDATE users SET password_changed = 0 WHERE id = 'default-admin'");
    // 64 bytes is the longest name allowed; the test above has 65 refused.
    const std::string longest(64, 'Z');
    const auto first = create(create_body(longest, "first-pass1", "admin"));
    ASSERT_EQ(first.status(), 200) << test::body_of(first);
    // "Admin" stands beside the built-in "admin" as an account of its own. It is created after the
    // long name but listed before it, so the list is sorted and not in order of creation.
    const auto second = create(create_body("Admin", "second-pass2", "readonly"));
    ASSERT_EQ(second.status(), 200) << test::body_of(second);

    // The 4 that opens the third group marks a random UUID, and the fourth group must open with 8,
    // 9, a or b, the standard variant.
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto id = std::string(test::json_of(second).at("id").as_string());
    EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
    EXPECT_EQ(test::body_of(second), R"({"id":")" + id + R"("})");
    EXPECT_NE(test::json_of(first).at("id"), test::json_of(second).at("id"));
    // 1 means that no change is asked for. The administrator's 0 must survive, which shows that
    // creating an account touches only its own row.
    EXPECT_EQ(password_changed(id), 1);
    EXPECT_EQ(password_changed("default-admin"), 0);
    EXPECT_TRUE(auth::verify_password("second-pass2", password_hash(id)));

    // Byte-wise order: upper-case letters sort before lower-case ones.
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Admin", longest, "admin"}));

    // The password and role differ from those of the existing account, so the name alone makes it
    // a duplicate. The refusal adds nothing to the log and audit rows checked below.
    const auto again = create(create_body("Admin", "third-pass3", "admin"));
    EXPECT_EQ(again.status(), 400);
    EXPECT_EQ(test::error_of(again), "username already exists");

    EXPECT_EQ(app_log_lines("auth"), (std::vector<std::string>{
                                         "info User '" + longest + "' (role=admin) created by 'admin'",
                                         "info User 'Admin' (role=readonly) created by 'admin'",
                                     }));
    EXPECT_EQ(audit_rows(), (std::vector<AuditRow>{
                                {"admin", "users.create", longest + "/admin", "127.0.0.1"},
                                {"admin", "users.create", "Admin/readonly", "127.0.0.1"},
                            }));
}

TEST_F(UserManagement, DeletionSparesOnlyTheCaller) {
    add_user("ops-id", "ops", "admin");
    // The claims hold a name with a line break, unlike the row's plain "ops", to see what the log
    // and the audit table each make of it.
    const auto ops = test::claims_for("ops-id", "ops\r\nforged", "admin");

    // Refused before any lookup, whether or not the caller's row exists.
    for (const auto& self : {ops, test::claims_for("gone-id", "gone", "admin")}) {
        // The id in the path equals the caller's sub. For "gone-id" there is no row, so a 400 and
        // not a 404 shows that this rule comes before the lookup.
        const auto reply = remove(self.sub, self);
        EXPECT_EQ(reply.status(), 400);
        EXPECT_EQ(test::error_of(reply), "Cannot delete your own account");
    }
    // Only the exact id is the caller's own; a variant in letter case is looked up like any other.
    const auto variant = remove("OPS-ID", ops);
    EXPECT_EQ(variant.status(), 404);
    EXPECT_EQ(test::error_of(variant), "user not found");

    // The built-in administrator has no special protection: another administrator can delete it.
    const auto deleted = remove("default-admin", ops);
    EXPECT_EQ(deleted.status(), 204);
    EXPECT_EQ(test::body_of(deleted), "");
    // Deleting again is a 404, so a client that repeats the request can tell that the account was
    // already gone.
    const auto twice = remove("default-admin", ops);
    EXPECT_EQ(twice.status(), 404);
    EXPECT_EQ(test::error_of(twice), "user not found");

    EXPECT_EQ(listed_names(), std::vector<std::string>{"ops"});
    // In the log the carriage return and the line feed each become '?', so the name cannot start a
    // line of its own. The deleted account appears by name, although the request gave only its id.
    EXPECT_EQ(app_log_lines("auth"), std::vector<std::string>{"info User 'admin' deleted by 'ops??forged'"});
    // The audit row keeps the caller's name byte for byte, and the one successful deletion is the
    // only entry.
    EXPECT_EQ(audit_rows(), (std::vector<AuditRow>{{"ops\r\nforged", "users.delete", "admin", "127.0.0.1"}}));
}

TEST(UserManagementRoutes, AreInTheRouteTable) {
    test::AppFixture app;
    for (const auto& [method, target] : {std::pair{"GET", "/api/auth/users"}, std::pair{"POST", "/api/auth/users"},
                                         std::pair{"DELETE", "/api/auth/users/default-admin"}}) {
        // The call carries no token or cookie. The body is a valid new account, so for the POST
        // the 401 is not owed to a malformed body.
        const auto reply = app.call({.method = method,
                                     .target = target,
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = create_body("someone", "passw0rd", "readonly")});
        // Without an admitted identity every one of them refuses; an unrouted path would not.
        EXPECT_EQ(reply.status, 401) << method << " " << target;
    }
}

}  // namespace
}  // namespace brix
