// Sign-in over real HTTP, and the password change, sign-out and refresh handlers called with the
// identity the request gate would have stored, all over the application's real database.
#include "api/auth/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <thread>

#include <SQLiteCpp/Statement.h>

#include "app_log/app_logger.hpp"
#include "auth/account_failure_budget.hpp"
#include "auth/claims.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/password_checks.hpp"
#include "auth/password_hash.hpp"
#include "auth/password_policy.hpp"
#include "auth/session_cookie.hpp"
#include "auth/session_token.hpp"
#include "auth/totp.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

using test::HttpCall;
using test::HttpReply;

// cookie_token and the refresh test check that a cookie ends with exactly this text and cut off
// its length to reach the token, so a change in the order or spelling of the attributes fails
// both. Max-Age is in seconds: 86400 is 24 × 3600, one day.
constexpr std::string_view kCookieAttributes = "; HttpOnly; SameSite=Strict; Path=/; Max-Age=86400";
// A browser replaces a stored cookie only when name and path match, so this carries the same name
// and Path as the session cookie. Max-Age=0 then makes it drop the cookie at once.
constexpr std::string_view kRemovalCookie = "zub_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";

// The arguments go into the JSON unescaped, so a caller passes text that is already valid inside a
// JSON string. One test relies on this: "ghost\\r\\nroot" puts the escapes \r\n into the body, and
// the server decodes them to a real CR and LF.
std::string login_body(std::string_view username, std::string_view password) {
    return "{\"username\":\"" + std::string(username) + "\",\"password\":\"" + std::string(password) + "\"}";
}

// Headers are taken by value, so the Content-Type can be appended without touching the caller's
// list, and a test case can be reused.
HttpCall login_call(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return {.method = "POST", .target = "/api/auth/login", .headers = std::move(headers), .body = std::move(body)};
}

// The token of a login answer's session cookie.
std::string cookie_token(const HttpReply& reply) {
    // A missing header becomes an empty string, so the checks below report a failure instead of
    // reading an empty optional.
    const auto cookie = reply.header("Set-Cookie").value_or("");
    EXPECT_TRUE(cookie.starts_with("zub_session=")) << cookie;
    EXPECT_TRUE(cookie.ends_with(kCookieAttributes)) << cookie;
    // 12 is the length of "zub_session=". What remains between that prefix and the attributes is
    // the token.
    return cookie.substr(12, cookie.size() - 12 - kCookieAttributes.size());
}

// The target is reduced to whether it is non-null, which is as much as the tests compare. The
// defaulted equality lets them compare whole lists of rows, so an extra, missing or reordered row
// fails too.
struct AuditRow {
    std::string actor;
    std::string action;
    bool has_target;
    std::string ip;
    bool operator==(const AuditRow&) const = default;
};

std::vector<AuditRow> audit_rows(Database& database) {
    // The database handle is declared before the statement, so the statement is destroyed first
    // and the handle lasts until the rows are copied out.
    auto db = database.lock();
    SQLite::Statement query(*db, "SELECT actor, action, target IS NOT NULL, ip FROM audit_log ORDER BY id");
    std::vector<AuditRow> rows;
    while (query.executeStep()) {
        rows.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                        query.getColumn(2).getInt() != 0, query.getColumn(3).getString()});
    }
    return rows;
}

// "level message" of every application-log line from the sign-in code, oldest first.
std::vector<std::string> auth_log(const Services& services) {
    // Flushing comes first so that lines still held by the logger reach system_logs before the
    // query reads the table. Without it a test could see fewer lines than were logged.
    services.app_log->flush();
    auto db = services.database->lock();
    SQLite::Statement query(*db, "SELECT level, message FROM system_logs WHERE source = 'auth' ORDER BY id");
    std::vector<std::string> lines;
    while (query.executeStep()) lines.push_back(query.getColumn(0).getString() + " " + query.getColumn(1).getString());
    return lines;
}

// The columns of the admin's row that a password change or a sign-out may alter. Tests read them
// to see whether a refused call left the row as it was.
struct AdminRow {
    std::string password_hash;
    int password_changed;
    std::int64_t token_version;
};

AdminRow admin_row(Database& database) {
    auto db = database.lock();
    SQLite::Statement query(
        *db, "SELECT password_hash, password_changed, token_version FROM users WHERE id = 'default-admin'");
    // executeStep also moves the query onto the row, so it has to run before the columns are read.
    // The id is the same text that admin_claims uses as its subject.
    EXPECT_TRUE(query.executeStep());
    return {query.getColumn(0).getString(), query.getColumn(1).getInt(), query.getColumn(2).getInt64()};
}

// Whole seconds since the Unix epoch, the unit of the exp claim, so the results can be compared
// with it directly.
std::uint64_t now_secs() {
    return unix_seconds(system_clock().system_now());
}

// Claims that match the admin row of a new fixture: token_version 0 is the version stored before
// any password change or sign-out. The expiry lies ten minutes ahead, well beyond the run of a
// test.
auth::Claims admin_claims(bool must_change_password = false) {
    return {.sub = "default-admin",
            .username = "admin",
            .role = "admin",
            .exp = now_secs() + 600,
            .token_version = 0,
            .must_change_password = must_change_password};
}

// The claims the gate makes for a peer in a trusted network.
auth::Claims viewer_claims() {
    // No user row has this subject, so an update by id matches nothing. The password change and
    // sign-out tests depend on that.
    return {.sub = std::string(auth::kTrustedNetworkSubject),
            .username = std::string(auth::kTrustedNetworkSubject),
            .role = "viewer",
            .exp = now_secs() + 300};
}

// The network whose peers the handlers called directly take as trusted.
constexpr std::string_view kTrustedNetwork = "10.9.0.0/16";

// A request as the gate hands it on: the identity in the claims slot.
http::Request gated(std::optional<auth::Claims> claims, std::string peer, std::string body = {}) {
    // Without claims the slot stays empty, which is how a handler sees a caller nobody identified.
    // Content-Type is set only together with a body, so calls without one, such as sign-out and
    // refresh, carry neither.
    http::Request request;
    request.method = "POST";
    request.peer = std::move(peer);
    if (claims) request.claims = std::make_shared<const auth::Claims>(std::move(*claims));
    if (!body.empty()) {
        request.headers.set("Content-Type", "application/json");
        request.body = std::move(body);
    }
    return request;
}

// The handler's answer over the application's services, with a thrown AppError converted as the
// application converts it.
http::Response answer(http::Response (*handler)(const http::Request&, const api::AuthRoutes&),
                      const http::Request& request, const Services& services) {
    // The handlers work on the fixture's own services, so their effects on the database, the
    // failure counts and the log can be read back from the same objects. Only the trusted networks
    // are set here, from kTrustedNetwork.
    const api::AuthRoutes routes{.database = *services.database,
                                 .app_log = *services.app_log,
                                 .jwt_secret = *services.jwt_secret,
                                 .password_failures = *services.password_failures,
                                 .account_failures = *services.account_failures,
                                 .password_checks = *services.password_checks,
                                 .trusted_networks = middleware::TrustedNetworks::parse(kTrustedNetwork),
                                 .clock = services.clock,
                                 .sessions = {*services.database, *services.session_sockets}};
    // The call is wrapped in a lambda so that test::answer runs the handler itself and can turn an
    // exception from it into a response.
    return test::answer([&] { return handler(request, routes); });
}

// std::get throws if the response holds another kind of body, which fails the test. The reference
// points into the response, so the response must outlive its use.
const std::string& body_of(const http::Response& response) {
    return std::get<std::string>(response.body());
}

// Like login_body, this inserts its arguments unescaped.
std::string password_body(std::string_view old_password, std::string_view new_password) {
    return "{\"old_password\":\"" + std::string(old_password) + "\",\"new_password\":\"" + std::string(new_password) +
           "\"}";
}

// Sends the same correct sign-in with different headers. Each answer sets the cookie; the headers
// decide only whether the body carries the token as well. The fixture starts with the admin
// password not yet changed, which is why must_change_password is true throughout.
TEST(Login, BodiesCookieAndClaimsInEachSessionMode) {
    test::AppFixture app({.admin_password_changed = false});
    const auto body = login_body("admin", test::kAdminPassword);
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool cookie_mode;
    };
    // Without browser headers the token goes into the body. A same-origin request gets the cookie
    // alone, unless X-Zub-Session-Mode asks for bearer, in either letter case. Origin is compared
    // with Host including the port: 8080 against 8090 on the same name counts as another page, and
    // Sec-Fetch-Site "same-site" does not change that.
    const Case cases[] = {
        {{}, false},
        {{{"Sec-Fetch-Site", "same-origin"}}, true},
        {{{"X-Zub-Session-Mode", "Bearer"}, {"Sec-Fetch-Site", "same-origin"}}, false},
        // A browser on the device's plain-HTTP address sends no Sec-Fetch-*, but its Origin.
        {{{"Host", "192.168.1.20:8080"},
          {"Origin", "http://192.168.1.20:8080"},
          {"Referer", "http://192.168.1.20:8080/login"}},
         true},
        {{{"Host", "192.168.1.20:8080"}, {"X-Zub-Session-Mode", "bearer"}, {"Origin", "http://192.168.1.20:8080"}},
         false},
        // Another page, even one allowed to read answers, could never use the cookie.
        {{{"Host", "zub.local:8080"}, {"Origin", "http://zub.local:8090"}}, false},
        {{{"Host", "zub.local:8080"}, {"Origin", "http://zub.local:8090"}, {"Sec-Fetch-Site", "same-site"}}, false},
    };
    for (const auto& c : cases) {
        // Taken before the call, so the time of issue lies between this value and the clock read
        // after the answer. The two checks on exp below use these as lower and upper bounds.
        const auto before = now_secs();
        const auto reply = app.call(login_call(body, c.headers));
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        const auto token = cookie_token(reply);
        // The bodies are compared as exact text, key order included, and the two modes order their
        // keys differently. In cookie mode the comparison also proves that the token is absent
        // from the body.
        EXPECT_EQ(reply.body, c.cookie_mode
                                  ? R"({"must_change_password":true,"role":"admin","status":"ok","username":"admin"})"
                                  : R"({"token":")" + token +
                                        R"(","role":"admin","username":"admin","must_change_password":true})");
        // Verifying with the fixture's secret shows that the token is signed with the configured
        // key, not merely well formed.
        const auto claims = auth::verify_jwt(token, JwtSecret(std::string(test::kTestJwtSecret)));
        ASSERT_TRUE(claims);
        EXPECT_EQ(claims->sub, "default-admin");
        EXPECT_EQ(claims->token_version, 0);
        EXPECT_TRUE(claims->must_change_password);
        EXPECT_GE(claims->exp, before + auth::kSessionLifetimeSecs);
        EXPECT_LE(claims->exp, now_secs() + auth::kSessionLifetimeSecs);
    }
    // The parenthesised vector constructor below makes one copy of this row per case, so seven
    // sign-ins must leave seven equal rows and nothing else.
    const AuditRow login_row{"admin", "auth.login", false, "127.0.0.1"};
    EXPECT_EQ(audit_rows(*app.services().database), (std::vector<AuditRow>(std::size(cases), login_row)));
    EXPECT_EQ(auth_log(app.services()),
              std::vector<std::string>(std::size(cases), "info User 'admin' logged in from 127.0.0.1"));
    // attempts_remaining gives nullopt for a key with no failure on record, so this shows that
    // successful sign-ins count nothing.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ip:127.0.0.1"), std::nullopt);
}

// Failures are counted under two keys: "ip:" with the address, and "ipu:" with the address and the
// name. Five failures spread over several names fill the first while the second stays below its
// limit.
TEST(Login, FiveFailuresFromOneAddressLockItBeforeAnyOtherCheck) {
    test::AppFixture app;
    // Different names, so no user key is locked: the address key alone locks.
    const std::string failures[] = {
        login_body("admin", "wrong-Pass1"), login_body("Admin", test::kAdminPassword),  // names match exactly
        login_body("ghost", "whatever1"),   login_body("ghost\\r\\nroot", "whatever1"),
        login_body("nobody", "whatever1"),
    };
    // An unknown name and a wrong password get the same status and body, so the answer does not
    // tell whether an account exists.
    for (const auto& failure : failures) {
        const auto reply = app.call(login_call(failure));
        EXPECT_EQ(reply.status, 401) << failure;
        EXPECT_EQ(reply.body, R"({"error":"Invalid credentials"})");
        EXPECT_FALSE(reply.header("Set-Cookie"));
    }
    // The CR and LF in the fourth name each appear as a question mark, so a name cannot break its
    // log line in two.
    EXPECT_EQ(auth_log(app.services()), (std::vector<std::string>{
                                            "warn Failed login attempt for 'admin' from 127.0.0.1",
                                            "warn Failed login attempt for 'Admin' from 127.0.0.1",
                                            "warn Failed login attempt for 'ghost' from 127.0.0.1",
                                            "warn Failed login attempt for 'ghost??root' from 127.0.0.1",
                                            "warn Failed login attempt for 'nobody' from 127.0.0.1",
                                        }));
    // Only the first attempt used the exact name "admin", so its key has 5 - 1 = 4 attempts left.
    // "Admin" was counted under a key of its own.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ipu:127.0.0.1|admin"), 4u);

    // Locked even with the right password, and before the length checks.
    const std::string locked[] = {login_body("admin", test::kAdminPassword), login_body(std::string(256, 'a'), "x"),
                                  login_body("", "")};
    // Without the lock the first of these would sign in and the other two would get 400 for their
    // lengths. A 429 for each shows that the lock is consulted earlier.
    for (const auto& attempt : locked) {
        const auto reply = app.call(login_call(attempt));
        ASSERT_EQ(reply.status, 429) << reply.body;
        // If the header is missing, std::stoul throws on the empty string and the test fails. The
        // same digits are expected again in the body, so header and body must agree.
        const auto retry_after = reply.header("Retry-After").value_or("");
        const auto seconds = std::stoul(retry_after);
        EXPECT_GT(seconds, 0u);
        EXPECT_LE(seconds, 60u);
        EXPECT_EQ(reply.body, R"({"attempts_remaining":0,"error":"Too many login attempts. Please try again later.",)"
                              R"("retry_after":)" +
                                  retry_after + "}");
    }
    // Neither failed nor locked-out attempts reach the audit log; the application log holds the
    // failures instead.
    EXPECT_TRUE(audit_rows(*app.services().database).empty());
}

// Fifty sign-ins arrive together, before any of them has been found wrong. If a failure were
// counted only after its password check, many could pass the limit at once, so the count must hold
// while checks are still running.
TEST(Login, ConcurrentGuessesFromOneAddressAreCheckedAtMostFiveTimes) {
    test::AppFixture app;
    constexpr int kGuesses = 50;
    // Each thread writes only its own element and the vector is not resized, so no lock is needed.
    // The elements are read after the threads have been joined.
    std::vector<int> statuses(kGuesses);
    std::latch start(kGuesses);
    std::vector<std::thread> threads;
    for (int i = 0; i < kGuesses; ++i) {
        // The index is captured by value, because the loop variable changes while the threads run.
        // The rest is captured by reference and outlives them.
        threads.emplace_back([&, i] {
            const auto call = login_call(login_body("admin", "wrong-Pass" + std::to_string(i)));
            // The body is built before the latch, so what follows the common start is the request
            // alone.
            start.arrive_and_wait();
            statuses[i] = test::http_call(app.port(), call).status;
        });
    }
    for (auto& thread : threads) thread.join();

    // The exact number depends on timing. With 3 refusals, for example, the other 47 must be 429
    // or 503, the log must hold 3 lines, and the address must have 5 - 3 = 2 attempts left.
    const auto refused = std::ranges::count(statuses, 401);
    EXPECT_GE(refused, 1);
    EXPECT_LE(refused, 5);
    // The others are locked out, or find every password check busy and may come back.
    EXPECT_EQ(std::ranges::count(statuses, 429) + std::ranges::count(statuses, 503), kGuesses - refused);
    EXPECT_EQ(auth_log(app.services()).size(), static_cast<std::size_t>(refused)) << "one line per password checked";
    // This also shows that the requests answered 429 or 503 were not counted as failures.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ip:127.0.0.1"), 5u - refused);
}

// The test takes the places for password checks itself, so a sign-in with the right password finds
// none free. First none is given back and the sign-in gives up; then one is released while a
// second sign-in waits.
TEST(Login, ASignInFindingEveryPasswordCheckBusyWaitsForOneAndIsRefusedWhenNoneComesCountingNothing) {
    test::AppFixture app;
    std::vector<auth::PasswordChecks::Place> busy;
    while (auto place = app.services().password_checks->try_reserve()) busy.push_back(std::move(*place));
    // The handler is called directly with a peer address of its own, so the failure key checked
    // below belongs to this test's sign-ins alone.
    const auto sign_in = [&] {
        return answer(api::login, gated(std::nullopt, "192.0.2.7", login_body("admin", test::kAdminPassword)),
                      app.services());
    };
    const auto refused = sign_in();
    EXPECT_EQ(refused.status(), 503);
    EXPECT_EQ(refused.headers().get("Retry-After"), "1");
    EXPECT_EQ(body_of(refused), R"({"error":"Too many sign-ins at once. Please try again shortly."})");
    // Giving up for lack of a place says nothing about the password, so the address must not be
    // charged with a failure.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ip:192.0.2.7"), std::nullopt);

    // Queued behind the two busy checks, it gets the first place that comes free within its wait.
    auto queued = std::async(std::launch::async, sign_in);
    // The place may be released only once the sign-in is in the queue. Released earlier, it might
    // be taken without any wait and the queue would go untested. The async launch policy matters
    // too: a deferred call would not start until get() and would never be seen waiting.
    ASSERT_TRUE(test::eventually([&] { return app.services().password_checks->waiting() == 1; }));
    // Destroying the last held place gives it back, and the waiting sign-in takes it.
    busy.pop_back();
    EXPECT_EQ(queued.get().status(), 200);
}

// Here the limit belongs to the account, not to an address. Once enough wrong passwords have come
// in for one name, addresses that have not signed in to it before share one attempt per interval,
// while known and trusted ones go on as usual.
TEST(Login, AnAccountsSpentBudgetHoldsNewAddressesToOneTryAtATime) {
    test::AppFixture app;
    const auto sign_in = [&](std::string peer, std::string_view password) {
        return answer(api::login, gated(std::nullopt, std::move(peer), login_body("admin", password)), app.services());
    };
    ASSERT_EQ(sign_in("192.0.2.1", test::kAdminPassword).status(), 200);
    // Wrong passwords from many addresses, each far below its own limit; the last one here.
    auto& budget = *app.services().account_failures;
    // Counting from 1 leaves the total one short of the threshold. With the 50 named in the log
    // message, the loop records 49 and the handler's own failure below is the fiftieth, so the
    // handler is what crosses the limit.
    for (std::uint32_t i = 1; i < auth::AccountFailureBudget::kLimits.threshold; ++i) budget.record_failure("admin");
    EXPECT_EQ(sign_in("192.0.2.99", "wrong-Pass1").status(), 401);

    // One new address may try now, whoever it is; the next waits for its turn.
    EXPECT_EQ(sign_in("192.0.2.2", test::kAdminPassword).status(), 200);
    const auto refused = sign_in("192.0.2.3", test::kAdminPassword);
    EXPECT_EQ(refused.status(), 429);
    const auto retry_after = std::stoul(std::string(refused.headers().get("Retry-After").value_or("0")));
    EXPECT_GT(retry_after, 0u);
    EXPECT_LE(retry_after, 10u);
    EXPECT_EQ(body_of(refused), R"({"attempts_remaining":0,"error":"Too many login attempts. Please try again later.",)"
                                R"("retry_after":)" +
                                    std::to_string(retry_after) + "}");
    // The operator's own addresses and the trusted network are not held; another account is untouched.
    EXPECT_EQ(sign_in("192.0.2.1", test::kAdminPassword).status(), 200);
    EXPECT_EQ(sign_in("192.0.2.2", test::kAdminPassword).status(), 200);
    EXPECT_EQ(sign_in("10.9.3.4", test::kAdminPassword).status(), 200);
    // 401 rather than 429 shows that the password of a known address is really checked, even while
    // new addresses are held back.
    EXPECT_EQ(sign_in("192.0.2.1", "wrong-Pass1").status(), 401);
    // The warning is written when the threshold is reached and must not be repeated for the wrong
    // password that followed, so exactly one such line is expected.
    const auto spent = std::ranges::count_if(auth_log(app.services()), [](const std::string& line) {
        return line ==
               "warn 50 wrong passwords for 'admin' within 10 minutes: sign-ins to it from new addresses are "
               "held to one every 10 seconds for the rest of that time";
    });
    EXPECT_EQ(spent, 1);
}

// These bodies get 400, not the 401 of a wrong password, because they are turned away on their
// form alone.
TEST(Login, MalformedInputIsRefusedWithoutHashingOrCounting) {
    test::AppFixture app;
    struct Case {
        std::string body;
        std::string answer;
    };
    const std::string invalid = R"({"error":"Invalid credentials"})";
    // An empty name or password is refused, as are a name of 256 characters and a password of
    // 1001. An unknown member is refused by name, even though the rest of the body is acceptable.
    // That body is 68 characters long, so column 68 is its closing brace.
    const Case cases[] = {
        {login_body("", "x"), invalid},
        {login_body(std::string(256, 'a'), "x"), invalid},
        {login_body("admin", ""), invalid},
        {login_body("admin", std::string(1001, 'p')), invalid},
        {R"({"username":"admin","password":"x","totp_code":null,"remember":true})",
         R"({"error":"Json deserialize error: unknown field `remember`, expected one of `username`, `password`, )"
         R"(`totp_code` at line 1 column 68"})"},
    };
    for (const auto& c : cases) {
        const auto reply = app.call(login_call(c.body));
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body, c.answer);
    }
    // No failure on record and no log line: a client that sends malformed bodies does not use up
    // the attempts of its address.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ip:127.0.0.1"), std::nullopt);
    EXPECT_TRUE(auth_log(app.services()).empty());
}

// bcrypt reads only the first 72 bytes: without a length check, any suffix after a 72-byte
// password would sign in as well.
TEST(Login, APasswordLongerThanBcryptReadsIsRefusedLikeAWrongOne) {
    test::AppFixture app;
    // "Long-pass-9" has 11 characters, so the padding brings the password to exactly the length
    // bcrypt reads: 11 + 61 = 72 bytes.
    const std::string password = "Long-pass-9" + std::string(auth::kBcryptMaxBytes - 11, 'x');
    const auto hash = auth::hash_password(password);
    ASSERT_TRUE(hash) << hash.error();
    {
        // The inner scope releases the database handle before the server needs it for the sign-ins
        // below.
        auto db = app.services().database->lock();
        SQLite::Statement update(*db, "UPDATE users SET password_hash = ?1 WHERE id = 'default-admin'");
        update.bind(1, *hash);
        // exec returns the number of changed rows. Anything but 1 means that the new hash was not
        // stored and the rest of the test would prove nothing.
        ASSERT_EQ(update.exec(), 1);
    }
    // 73 and 144 bytes, both beginning with the complete stored password. By the bytes bcrypt
    // reads they are the same as the right one, so only a check of the length can refuse them.
    for (const auto& longer : {password + "y", password + password}) {
        const auto reply = app.call(login_call(login_body("admin", longer)));
        EXPECT_EQ(reply.status, 401) << longer.size();
        EXPECT_EQ(reply.body, R"({"error":"Invalid credentials"})");
        EXPECT_FALSE(reply.header("Set-Cookie"));
    }
    EXPECT_EQ(auth_log(app.services()),
              (std::vector<std::string>(2, "warn Failed login attempt for 'admin' from 127.0.0.1")));
    // Both refusals count like ordinary wrong passwords: 5 - 2 = 3.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ipu:127.0.0.1|admin"), 3u);
    // The password of exactly 72 bytes still signs in, so the limit includes that length and the
    // refusals above are not due to a bad hash.
    EXPECT_EQ(app.call(login_call(login_body("admin", password))).status, 200);
}

// Walks one account through the second factor in order: code missing, wrong, right, then used
// again. The failure counts carry over from step to step, so the order of the blocks matters.
TEST(Login, SecondFactorWhenASecretIsStored) {
    test::AppFixture app;
    const std::string secret = "0123456789abcdefghij";
    {
        // The column holds the secret in base32, while Totp::build below takes the raw bytes. Both
        // must come from the same secret for the codes to match. The scope again ends the hold on
        // the database before the first call.
        auto db = app.services().database->lock();
        SQLite::Statement set(*db, "UPDATE users SET totp_secret = ?1 WHERE id = 'default-admin'");
        set.bind(1, auth::base32_encode(secret));
        set.exec();
    }
    const auto totp = auth::Totp::build(secret, "admin");
    ASSERT_TRUE(totp);
    // The code is inserted as a raw JSON value, so a caller can pass null as well as a string and
    // has to supply the quotes itself.
    const auto with_code = [&](std::string code) {
        return app.call(login_call(R"({"username":"admin","password":")" + std::string(test::kAdminPassword) +
                                   R"(","totp_code":)" + code + "}"));
    };

    // A null code and one of blanks alone both count as not given. The answer asks for the code,
    // which a client can tell apart from a wrong one.
    for (const std::string missing : {"null", "\"  \""}) {
        const auto reply = with_code(missing);
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, R"({"error":"totp_required"})");
    }
    // The password was right and the code merely missing, so asking for it costs no attempt.
    // Otherwise each normal two-step sign-in would use one up.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ip:127.0.0.1"), std::nullopt);

    // Three steps ahead is outside the one step of skew either side.
    const auto wrong = with_code("\"" + totp->code_at(now_secs() / 30 + 3) + "\"");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, R"({"error":"Invalid TOTP code"})");
    // A wrong code counts like a wrong password, under both keys: 5 - 1 = 4 for each.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ip:127.0.0.1"), 4u);
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ipu:127.0.0.1|admin"), 4u);

    // Blanks around the code do not matter. The code is taken just before the call, so it is
    // at worst the previous step's by the time the server checks it, which still passes.
    const auto right_code = totp->code_at(now_secs() / 30);
    // The body holds a leading space and the JSON escape \t, which the server decodes to a tab, so
    // both kinds of blank are covered.
    const auto right = with_code("\" " + right_code + "\\t\"");
    EXPECT_EQ(right.status, 200) << right.body;
    EXPECT_TRUE(right.header("Set-Cookie"));
    // The completed sign-in clears the failure of the wrong code from both keys. The count after
    // the replays below therefore starts from zero.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ip:127.0.0.1"), std::nullopt);
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ipu:127.0.0.1|admin"), std::nullopt);
    // Each code signs in once: the same code again, or that of an earlier step, is refused.
    for (const auto& replay : {right_code, totp->code_at(now_secs() / 30 - 1)}) {
        // Both codes still lie within the accepted skew, so their age does not explain the
        // refusal. They fail because a code of the same or a later step has already signed in.
        const auto again = with_code("\"" + replay + "\"");
        EXPECT_EQ(again.status, 401) << replay;
        EXPECT_EQ(again.body, R"({"error":"Invalid TOTP code"})");
    }
    // The two replays count as failures: 5 - 2 = 3.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("ipu:127.0.0.1|admin"), 3u);
    // Refusals of the second factor write no log line; the success does.
    EXPECT_EQ(auth_log(app.services()), std::vector<std::string>{"info User 'admin' logged in from 127.0.0.1"});
}

// Runs the handler with claims that demand a password change, the one thing such a session must
// still be able to do, and then signs in over HTTP with the new password to show that the stored
// hash was replaced.
TEST(PasswordChange, SuccessEndsEverySessionAndClearsTheCookie) {
    test::AppFixture app;
    const auto& services = app.services();
    const auto changed =
        answer(api::change_password,
               gated(admin_claims(true), "192.0.2.10", password_body(test::kAdminPassword, "new-Pass2")), services);
    ASSERT_EQ(changed.status(), 200) << body_of(changed);
    EXPECT_EQ(body_of(changed), R"({"status":"ok"})");
    // The session that made the change is ended as well, so the browser is told to drop its cookie
    // and has to sign in again.
    EXPECT_EQ(changed.headers().get("Set-Cookie"), kRemovalCookie);

    const auto row = admin_row(*services.database);
    EXPECT_EQ(row.password_changed, 1);
    // Tokens carry the version they were issued under; the gate refuses every older one.
    EXPECT_EQ(row.token_version, 1);
    EXPECT_EQ(auth_log(services), std::vector<std::string>{"info Password changed for 'admin' from 192.0.2.10"});
    EXPECT_EQ(audit_rows(*services.database),
              (std::vector<AuditRow>{{"admin", "auth.password-change", false, "192.0.2.10"}}));

    // The fresh sign-in reads the updated row: must_change_password is now false, and the token
    // checked below carries version 1, so it matches the raised version.
    const auto login = app.call(login_call(login_body("admin", "new-Pass2")));
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.body, R"({"token":")" + cookie_token(login) +
                              R"(","role":"admin","username":"admin","must_change_password":false})");
    EXPECT_EQ(auth::verify_jwt(cookie_token(login), JwtSecret(std::string(test::kTestJwtSecret)))->token_version, 1);
}

// Goes through the refusals one by one and checks at the end that none of them changed the row or
// left a trace in the logs. Failures are kept under "pw:" and the address, apart from the keys
// used for signing in.
TEST(PasswordChange, RefusalsAndTheAddressKey) {
    test::AppFixture app;
    const auto& services = app.services();
    const auto change = [&](std::optional<auth::Claims> claims, std::string peer, std::string body) {
        return answer(api::change_password, gated(std::move(claims), std::move(peer), std::move(body)), services);
    };
    // Nothing is wrong with this body, so wherever it is refused the cause must be the identity or
    // the lock.
    const auto good_body = password_body(test::kAdminPassword, "new-Pass2");

    const auto anonymous = change(std::nullopt, "192.0.2.10", good_body);
    EXPECT_EQ(anonymous.status(), 401);
    EXPECT_EQ(body_of(anonymous), R"({"error":"Invalid token"})");

    const auto unknown_member =
        change(admin_claims(), "192.0.2.10", R"({"old_password":"a","new_password":"b","x":1})");
    EXPECT_EQ(unknown_member.status(), 400);

    // The rule is checked before the old password: no failure counts.
    const auto weak = change(admin_claims(), "192.0.2.10", password_body("wrong-Pass1", "short1"));
    EXPECT_EQ(weak.status(), 400);
    EXPECT_EQ(body_of(weak), R"({"error":")" + std::string(auth::kPasswordPolicyMessage) + "\"}");
    EXPECT_EQ(app.services().password_failures->attempts_remaining("pw:192.0.2.10"), std::nullopt);

    const auto wrong = change(admin_claims(), "192.0.2.10", password_body("wrong-Pass1", "new-Pass2"));
    EXPECT_EQ(wrong.status(), 401);
    EXPECT_EQ(body_of(wrong), R"({"error":"Current password is incorrect"})");
    EXPECT_FALSE(wrong.headers().has("Set-Cookie"));
    // The wrong old password is the first failure counted: 5 - 1 = 4. The weak new password before
    // it left the key empty.
    EXPECT_EQ(app.services().password_failures->attempts_remaining("pw:192.0.2.10"), 4u);

    // A viewer of a trusted network has no row to change.
    const auto viewer = change(viewer_claims(), "192.0.2.11", good_body);
    // The claims are accepted, but their subject has no user row. The caller sees only the general
    // message, not the cause.
    EXPECT_EQ(viewer.status(), 500);
    EXPECT_EQ(body_of(viewer), R"({"error":"Internal server error"})");

    // Four more failures join the one above and make five, the limit. The next call carries the
    // right password and is still refused.
    for (int i = 0; i < 4; ++i) app.services().password_failures->record_failure("pw:192.0.2.10");
    const auto locked = change(admin_claims(), "192.0.2.10", good_body);
    ASSERT_EQ(locked.status(), 429);
    const auto retry_after = std::string(*locked.headers().get("Retry-After"));
    EXPECT_EQ(body_of(locked), R"({"attempts_remaining":0,"error":"Too many attempts. Please try again later.",)"
                               R"("retry_after":)" +
                                   retry_after + "}");
    // The key is the address's: another address still reaches the checks.
    EXPECT_EQ(change(admin_claims(), "192.0.2.12", password_body("x", "short1")).status(), 400);

    // The stored hash is still the fixture's and the version is still 0, so no refusal altered the
    // password or ended a session.
    const auto row = admin_row(*services.database);
    EXPECT_EQ(row.password_hash, test::kAdminPasswordHash);
    EXPECT_EQ(row.token_version, 0);
    // Unlike a failed sign-in, a wrong old password writes no line to the application log.
    EXPECT_TRUE(auth_log(services).empty());
    EXPECT_TRUE(audit_rows(*services.database).empty());
}

// Both requests give the same old password, which is right only until the first change is stored.
// If both succeeded, the second would silently overwrite the first, and one caller would hold a
// password that does not work.
TEST(PasswordChange, OfTwoSimultaneousChangesExactlyOneSucceeds) {
    test::AppFixture app;
    const auto& services = app.services();
    const std::string new_passwords[] = {"first-Pass1", "second-Pass2"};
    int statuses[2] = {};
    std::latch start(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            // The request is complete before the latch, so the two handlers start as close
            // together as possible.
            auto request =
                gated(admin_claims(true), "192.0.2.30", password_body(test::kAdminPassword, new_passwords[i]));
            start.arrive_and_wait();
            statuses[i] = answer(api::change_password, std::move(request), services).status();
        });
    }
    for (auto& thread : threads) thread.join();

    // Either thread may win, so the sum is checked: 200 + 401 = 601. Two successes would give 400
    // and two refusals 802.
    ASSERT_EQ(statuses[0] + statuses[1], 200 + 401) << statuses[0] << " " << statuses[1];
    const auto& winner = new_passwords[statuses[0] == 200 ? 0 : 1];
    const auto row = admin_row(*services.database);
    // The hash is checked against the winner's password rather than merely found changed, so a row
    // written by the loser would fail. Version 1 means that it was raised once, not twice.
    EXPECT_TRUE(auth::verify_password(winner, row.password_hash));
    EXPECT_EQ(row.token_version, 1);
    // The loser's failure stands, unless the winner's success (which clears the key) came after
    // the loser had taken its place.
    const auto left = app.services().password_failures->attempts_remaining("pw:192.0.2.30");
    // The 99 only fills the failure message when there is no count; it plays no part in the check.
    EXPECT_TRUE(left == std::nullopt || left == 4u) << left.value_or(99);
}

// Sign-out needs an identity but no user row: the admin and the viewer from a trusted network get
// the same answer, though only the admin's version can rise.
TEST(Logout, RaisesTheVersionAndClearsTheCookieForAnyCaller) {
    test::AppFixture app;
    const auto& services = app.services();

    const auto anonymous = answer(api::logout, gated(std::nullopt, "192.0.2.20"), services);
    EXPECT_EQ(anonymous.status(), 401);
    EXPECT_EQ(body_of(anonymous), R"({"error":"Invalid token"})");
    // Without an identity nothing is signed out, so the caller's cookie is left alone as well.
    EXPECT_FALSE(anonymous.headers().has("Set-Cookie"));

    // std::pair deduces const char* for both peers, so the two elements share one type although
    // their strings differ in length; the braced list needs that. The peer "unknown" shows that a
    // caller without a usable address can sign out too.
    for (const auto& [claims, peer] :
         {std::pair{admin_claims(), "192.0.2.20"}, std::pair{viewer_claims(), "unknown"}}) {
        const auto reply = answer(api::logout, gated(claims, peer), services);
        EXPECT_EQ(reply.status(), 204);
        EXPECT_EQ(body_of(reply), "");
        EXPECT_EQ(reply.headers().get("Set-Cookie"), kRemovalCookie);
    }
    // One raise revokes every token issued under the old version, on every device; the viewer
    // matched no row.
    EXPECT_EQ(admin_row(*services.database).token_version, 1);
    // Both sign-outs are logged and audited, also the viewer's, which changed no row.
    EXPECT_EQ(auth_log(services), (std::vector<std::string>{"info User 'admin' logged out from 192.0.2.20",
                                                            "info User 'trust-cidr' logged out from unknown"}));
    EXPECT_EQ(audit_rows(*services.database), (std::vector<AuditRow>{{"admin", "auth.logout", false, "192.0.2.20"},
                                                                     {"trust-cidr", "auth.logout", false, "unknown"}}));
}

// A refresh issues a new token from the claims in the slot. The cookie is set each time; the
// Authorization header decides only whether the token is repeated in the body.
TEST(Refresh, NewTokenInTheCookieAndInTheBodyOnlyForBearerClients) {
    test::AppFixture app;
    struct Case {
        std::optional<std::string> authorization;
        bool token_in_body;
    };
    // The handler looks at the form of the header, not at the token in it: "a.b.c" is no real
    // token and still selects the bearer answer. The scheme must be spelled "Bearer" exactly, and
    // a value with bytes outside ASCII is treated as if no bearer token had been sent.
    const Case cases[] = {
        {"Bearer a.b.c", true},
        {std::nullopt, false},
        {"bearer a.b.c", false},
        {"Bearer a.b.\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        auto request = gated(admin_claims(), "192.0.2.40");
        if (c.authorization) request.headers.set("Authorization", *c.authorization);
        const auto before = now_secs();
        const auto reply = answer(api::refresh, std::move(request), app.services());
        ASSERT_EQ(reply.status(), 200) << body_of(reply);
        // Copied into a string, so the token can be cut out of it without depending on the
        // response's headers.
        const std::string cookie(reply.headers().get("Set-Cookie").value_or(""));
        ASSERT_TRUE(cookie.ends_with(kCookieAttributes)) << cookie;
        const auto token = cookie.substr(12, cookie.size() - 12 - kCookieAttributes.size());
        // Building the cookie again from the token checks the whole text, including the
        // "zub_session=" prefix whose 12 characters were skipped unseen above.
        EXPECT_EQ(cookie, auth::session_cookie(token));
        EXPECT_EQ(body_of(reply),
                  c.token_in_body
                      ? R"({"must_change_password":false,"role":"admin","token":")" + token + R"(","username":"admin"})"
                      : R"({"must_change_password":false,"role":"admin","status":"ok","username":"admin"})");

        const auto claims = auth::verify_jwt(token, JwtSecret(std::string(test::kTestJwtSecret)));
        ASSERT_TRUE(claims);
        // The new token must carry over each claim except the expiry. That one is copied from the
        // result, since the second of issue is not known exactly, and is checked by its bounds
        // below.
        auto expected = admin_claims();
        expected.exp = claims->exp;
        EXPECT_EQ(*claims, expected);
        // The lifetime counts from the refresh, not from the expiry of the claims that were passed
        // in.
        EXPECT_GE(claims->exp, before + auth::kSessionLifetimeSecs);
        EXPECT_LE(claims->exp, now_secs() + auth::kSessionLifetimeSecs);
    }
}

// Being identified is not enough for a refresh: the claims must belong to a user, and no password
// change may be pending.
TEST(Refresh, RefusedWithoutAUserSessionAndDuringAForcedChange) {
    test::AppFixture app;
    struct Case {
        std::optional<auth::Claims> claims;
        int status;
        std::string body;
    };
    // The missing identity and the viewer get the same 401. The admin with a pending change is a
    // known user, so the answer is 403 and names what has to happen first.
    const Case cases[] = {
        {std::nullopt, 401, R"({"error":"Invalid token"})"},
        // A token for the gate's viewer identity would lock the browser out for a day.
        {viewer_claims(), 401, R"({"error":"Invalid token"})"},
        {admin_claims(true), 403, R"({"error":"Password rotation required before refresh"})"},
    };
    for (const auto& c : cases) {
        const auto reply = answer(api::refresh, gated(c.claims, "192.0.2.40"), app.services());
        EXPECT_EQ(reply.status(), c.status) << c.body;
        EXPECT_EQ(body_of(reply), c.body);
        // A refusal sets no cookie, so whatever session the browser holds stays as it was.
        EXPECT_FALSE(reply.headers().has("Set-Cookie"));
    }
}

}  // namespace
}  // namespace brix
