// First-run onboarding over HTTP: the status answer with loopback probe targets, and every
// answer of the completion in the order its checks run.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "support/app_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_port.hpp"
#include "support/scoped_env.hpp"

namespace brix {
namespace {

using test::HttpCall;

using test::LoopbackPort;
using Kind = LoopbackPort::Kind;

// Exercises first-run onboarding on applications that each test builds with the options it needs.
// exec() and query_int() work on the database behind the HTTP routes, to arrange rows before a
// call and to read what it left. Completion first requires the right content type, then a changed
// password for default-admin, and then writes the system_config row in a transaction. The tests
// break one of these steps at a time and check the answer, the stored row and, for database
// failures, the log line.
void exec(const test::AppFixture& app, const std::string& sql) {
    app.services().database->lock()->exec(sql);
}

// The query must yield a row: with none, reading the column throws and the test fails.
std::int64_t query_int(const test::AppFixture& app, const std::string& sql) {
    return app.services().database->lock()->execAndGet(sql).getInt64();
}

// Only sets the flag that completion checks; the password itself stays as it was.
void change_admin_password(const test::AppFixture& app) {
    exec(app, "UPDATE users SET password_changed = 1 WHERE id = 'default-admin'");
}

// The body is deliberately not JSON. Completion still answers 200 in the tests below, so it
// depends on the header and not on the content.
HttpCall completion(std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}}) {
    return {.method = "POST", .target = "/api/onboarding/complete", .headers = std::move(headers), .body = "not json"};
}

// The device as it comes: the built-in administrator still has its initial password.
const test::AppOptions kFirstRun{.admin_password_changed = false};

class OnboardingTest : public ::testing::Test {
protected:
    // Cleared before the test body runs, because a value from the host's environment would
    // override the architecture that the expected answers contain.
    OnboardingTest() { env_.unset("ZUB_ARCH"); }
    test::ScopedEnv env_;
};

TEST_F(OnboardingTest, StatusReportsTheProbesByteForByte) {
    const LoopbackPort listening(Kind::kListening);
    const LoopbackPort closed(Kind::kClosed);
    const LoopbackPort also_closed(Kind::kClosed);
    struct Case {
        std::vector<device::ProbeTarget> targets;
        bool reachable;
    };
    // One reachable target is enough, wherever it stands in the list; only when both are closed is
    // the answer false.
    const Case cases[] = {
        {{closed.target(), listening.target()}, true},
        {{listening.target(), closed.target()}, true},
        {{closed.target(), also_closed.target()}, false},
    };
    for (const auto& c : cases) {
        // The probe targets are fixed when the application is built, so each case needs its own.
        test::AppFixture app({.probe_targets = c.targets, .admin_password_changed = false});
        const auto reply = app.get("/api/onboarding/status");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, std::string(R"({"complete":false,"needs_password_change":true,"internet_reachable":)") +
                                  (c.reachable ? "true" : "false") + R"(,"platform_arch":"x86_64"})");
    }
}

TEST_F(OnboardingTest, StatusEndsAtTheProbeLimitWhenNothingAnswers) {
    const LoopbackPort silent(Kind::kSilent);
    const LoopbackPort also_silent(Kind::kSilent);
    test::AppFixture app({.probe_targets = {silent.target(), also_silent.target()}, .admin_password_changed = false});
    // The steady clock is not moved by adjustments to the system time, which could otherwise break
    // either bound.
    const auto start = std::chrono::steady_clock::now();
    const auto reply = app.get("/api/onboarding/status");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.body,
              R"({"complete":false,"needs_password_change":true,"internet_reachable":false,"platform_arch":"x86_64"})");
    // The probes waited for their limit and no longer: the system's own connect time-out would
    // take minutes. The bound is loose so a loaded machine does not fail the test.
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(OnboardingTest, StatusNamesTheDeclaredArchitecture) {
    test::AppFixture app(kFirstRun);
    std::filesystem::create_directories(app.sysroot() / "etc/zub");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // request reads it. The upper case and the line break must not reach the answer, which says
    // arm64.
    std::ofstream(app.sysroot() / "etc/zub/arch") << "ARM64\n";
    EXPECT_EQ(app.get("/api/onboarding/status").body,
              R"({"complete":false,"needs_password_change":true,"internet_reachable":false,"platform_arch":"arm64"})");
    // The file still says ARM64, so this shows the variable taking precedence. The application is
    // already running, so the variable is read for each request and not once at start.
    env_.set("ZUB_ARCH", "x86_64");
    EXPECT_NE(app.get("/api/onboarding/status").body.find(R"("platform_arch":"x86_64")"), std::string::npos);
}

TEST_F(OnboardingTest, ContentTypeIsCheckedFirstAndExactly) {
    test::AppFixture app(kFirstRun);
    // Letter case counts, near misses fail, and with two headers the first one decides: text/plain
    // is refused although application/json follows.
    const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
        {},
        {{"Content-Type", "APPLICATION/JSON"}},
        {{"Content-Type", "text/json"}},
        {{"Content-Type", "application/jso"}},
        {{"Content-Type", "application/x-json"}},
        {{"Content-Type", "text/plain"}, {"Content-Type", "application/json"}},
    };
    for (const auto& headers : refused) {
        const auto reply = app.call(completion(headers));
        EXPECT_EQ(reply.status, 415) << (headers.empty() ? "none" : headers.front().second);
        EXPECT_EQ(reply.body, R"({"error":"Content-Type must be application/json"})");
    }
    // Parameters after the type are accepted. The 409 comes from the password check, which proves
    // the request got past the content-type check.
    const auto blocked = app.call(completion({{"Content-Type", "application/json; charset=utf-8"}}));
    EXPECT_EQ(blocked.status, 409);
    EXPECT_EQ(blocked.body, R"({"error":"Change the default admin password before completing setup"})");
}

TEST_F(OnboardingTest, CompletionFollowsThePasswordChangeAndRepeats) {
    test::AppFixture app(kFirstRun);
    EXPECT_EQ(app.call(completion()).status, 409);
    change_admin_password(app);
    EXPECT_EQ(
        app.get("/api/onboarding/status").body,
        R"({"complete":false,"needs_password_change":false,"internet_reachable":false,"platform_arch":"x86_64"})");
    // Completing twice gives the same answer, so a client may repeat the call.
    for (int round = 0; round < 2; ++round) {
        const auto reply = app.call(completion());
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, R"({"status":"ok"})");
    }
    EXPECT_EQ(app.get("/api/onboarding/status").body,
              R"({"complete":true,"needs_password_change":false,"internet_reachable":false,"platform_arch":"x86_64"})");
    // The precondition holds at every call, even once complete.
    exec(app, "UPDATE users SET password_changed = 0 WHERE id = 'default-admin'");
    EXPECT_EQ(app.call(completion()).status, 409);
}

TEST_F(OnboardingTest, DeletedDefaultAdminNeedsNoPasswordChange) {
    test::AppFixture app(kFirstRun);
    // With the account gone there is no initial password left to change, so both the status and
    // the completion treat the condition as met.
    exec(app, "DELETE FROM users WHERE id = 'default-admin'");
    EXPECT_NE(app.get("/api/onboarding/status").body.find(R"("needs_password_change":false)"), std::string::npos);
    EXPECT_EQ(app.call(completion()).status, 200);
}

TEST_F(OnboardingTest, MissingConfigRowIsRecreatedWithItsDefaults) {
    test::AppFixture app(kFirstRun);
    change_admin_password(app);
    // With no row the status reads as not complete, and completion has to insert one instead of
    // updating.
    exec(app, "DELETE FROM system_config");
    EXPECT_NE(app.get("/api/onboarding/status").body.find(R"("complete":false)"), std::string::npos);
    EXPECT_EQ(app.call(completion()).status, 200);
    EXPECT_EQ(query_int(app, "SELECT onboarding_complete FROM system_config WHERE id = 1"), 1);
    // Completion does not choose this value; 1 is the column's default, which the new row takes.
    EXPECT_EQ(query_int(app, "SELECT vantor_disabled FROM system_config WHERE id = 1"), 1);
    EXPECT_NE(app.get("/api/onboarding/status").body.find(R"("complete":true)"), std::string::npos);
}

// A failed write is reported, rolled back, and never replaces the row (which would reset its
// other columns, here vantor_disabled, to their defaults).
TEST_F(OnboardingTest, FailedWritesAnswer500AndChangeNothing) {
    struct Case {
        const char* name;
        const char* setup;
        const char* error;
        const char* log_line;
        std::int64_t rows_after;
    };
    // The first case refuses the update and keeps its row. The second deletes the row first, so
    // completion falls through to the insert, which is refused and leaves none. In the third, the
    // trigger stores 42 with no matching anchor row, and since the key is deferred the update
    // passes and only the commit fails; this needs foreign keys to be enforced on the connection.
    const Case cases[] = {
        {"update",
         "CREATE TRIGGER refuse BEFORE UPDATE ON system_config BEGIN SELECT RAISE(ABORT, 'update refused'); "
         "END",
         "onboarding update failed", "onboarding complete: update failed: update refused", 1},
        {"insert",
         "DELETE FROM system_config;"
         "CREATE TRIGGER refuse BEFORE INSERT ON system_config BEGIN SELECT RAISE(ABORT, 'insert refused'); "
         "END",
         "onboarding update failed", "onboarding complete: insert failed: insert refused", 0},
        // A deferred foreign-key violation is only found by the commit.
        {"commit",
         "CREATE TABLE anchor (id INTEGER PRIMARY KEY);"
         "CREATE TABLE dangling (ref INTEGER REFERENCES anchor(id) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER refuse AFTER UPDATE ON system_config BEGIN INSERT INTO dangling VALUES (42); END",
         "transaction commit failed", "onboarding complete: tx commit failed: FOREIGN KEY constraint failed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::AppFixture app(kFirstRun);
        const test::LogCapture log("brix_server::api::onboarding");
        change_admin_password(app);
        // Must come before the case's setup, whose trigger would refuse or disturb this update.
        // The value 0 differs from the default of 1, so a row that was replaced instead of kept
        // would be noticed.
        exec(app, "UPDATE system_config SET vantor_disabled = 0");
        exec(app, c.setup);

        const auto reply = app.call(completion());
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, std::string(R"({"error":")") + c.error + R"("})");
        EXPECT_EQ(log.count(c.log_line), 1u);
        EXPECT_EQ(query_int(app, "SELECT count(*) FROM system_config"), c.rows_after);
        // Counts rows with both columns untouched. In the insert case there is no row, so both
        // counts are 0.
        EXPECT_EQ(
            query_int(app, "SELECT count(*) FROM system_config WHERE onboarding_complete = 0 AND vantor_disabled = 0"),
            c.rows_after);

        // The transaction was closed: once the obstacle is gone the next completion succeeds.
        exec(app, "DROP TRIGGER refuse");
        // This also covers the commit case: had the dangling row survived the rollback, it would
        // still violate the key.
        EXPECT_EQ(app.call(completion()).status, 200);
    }
}

TEST_F(OnboardingTest, TransactionThatCannotBeginIsRefused) {
    test::AppFixture app(kFirstRun);
    const test::LogCapture log("brix_server::api::onboarding");
    change_admin_password(app);
    // A transaction left open on the shared connection makes the next BEGIN fail.
    exec(app, "BEGIN");
    const auto reply = app.call(completion());
    // Ends the transaction opened above before the database is read again. It would throw if
    // completion had already closed a transaction that was not its own.
    exec(app, "ROLLBACK");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"error":"transaction begin failed"})");
    EXPECT_EQ(log.count("onboarding complete: failed to begin tx: cannot start a transaction within a transaction"),
              1u);
    EXPECT_EQ(query_int(app, "SELECT onboarding_complete FROM system_config"), 0);
}

TEST_F(OnboardingTest, UnreadableAdministratorStopsCompletion) {
    test::AppFixture app(kFirstRun);
    exec(app, "ALTER TABLE users RENAME TO users_elsewhere");
    // The two routes treat an unreadable users table differently: the status reports that no
    // change is needed, while completion refuses with 500 and does not take the condition as met.
    EXPECT_NE(app.get("/api/onboarding/status").body.find(R"("needs_password_change":false)"), std::string::npos);
    const auto reply = app.call(completion());
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"error":"default admin check failed"})");
    EXPECT_EQ(query_int(app, "SELECT onboarding_complete FROM system_config"), 0);
}

}  // namespace
}  // namespace brix
