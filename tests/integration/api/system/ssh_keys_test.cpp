// The SSH key routes over HTTP: a fake sudo stands for the key helper, real ssh-keygen
// fingerprints keys it made itself.
#include <gtest/gtest.h>

#include <filesystem>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/ssh_test_keys.hpp"

namespace brix {
namespace {

using Args = std::vector<std::string>;

// Where a program of that name is first found on PATH.
class SshKeyRoutes : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to call a real
    // sudo when the fake is not the first one found.
    void SetUp() override { ASSERT_TRUE(fakes_.first_on_path("sudo")); }

    // Claims default to an administrator, so a test names them only where the role matters. A body
    // left out stays nullopt and is handed to json_call as such, distinct from an empty string.
    test::HttpReply call(std::string method, std::string target, std::optional<std::string> body = std::nullopt,
                         const auth::Claims& claims = test::admin_claims()) const {
        return app_.call_as(claims, test::json_call(std::move(method), std::move(target), std::move(body)));
    }
    // Serializing through Boost.JSON escapes line feeds, tabs and NUL bytes, so the route decodes
    // exactly the bytes the test put into the key.
    test::HttpReply add(const std::string& key) const {
        return call("POST", "/api/system/ssh-keys", boost::json::serialize(boost::json::object{{"key", key}}));
    }
    // The helper lies under the application's sysroot, so the expected argument lists have to be
    // built at run time from this path.
    std::string helper() const { return (app_.sysroot() / "usr/local/sbin/zub-ssh-keys").string(); }
    // Each line reads "level message". Source "ssh-keys" carries helper failures, source "system"
    // the completed changes, so a test can check one without the other.
    std::vector<std::string> log_lines(std::string_view source) const {
        return test::app_log_lines(*app_.services().database, *app_.services().app_log, source);
    }
    std::vector<test::AuditRow> audit_rows() const { return test::audit_rows(*app_.services().database); }

    // Declared before app_, so the fakes exist before the application is built and are destroyed
    // only after it.
    test::FakeHelpers fakes_{"sudo"};
    test::TempDir keys_;
    test::AppFixture app_;
};

// Throws when the body is not a JSON object with a string "error"; GoogleTest reports that as a
// failure of the running test.
std::string error_text(const test::HttpReply& reply) {
    return std::string(boost::json::parse(reply.body).at("error").as_string());
}

TEST_F(SshKeyRoutes, ListingFingerprintsEachKeyInTheHelpersOrder) {
    const auto first = test::make_ssh_key(keys_, "ops laptop 2026");
    // An empty comment must come back as an empty string and not drop the key.
    const auto second = test::make_ssh_key(keys_, "");
    // Between the two real keys stand a remark, a blank line, a type without key data and data
    // that is no key. All four must vanish from the answer without failing the listing.
    fakes_.set_stdout_for(
        "sudo", "list",
        "# managed by zub\n\n" + first.line + "\nssh-ed25519\nssh-rsa AAAAnotakey x\n" + second.line + "\n");
    const auto reply = call("GET", "/api/system/ssh-keys");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Comparing the whole body as text also fixes the member order and shows that a comment with
    // blanks, "ops laptop 2026", is kept in one piece.
    EXPECT_EQ(reply.body, R"({"keys":[{"comment":"ops laptop 2026","fingerprint":")" + first.fingerprint +
                              R"(","key_type":"ssh-ed25519"},{"comment":"","fingerprint":")" + second.fingerprint +
                              R"(","key_type":"ssh-ed25519"}]})");
    // With -n sudo fails at once instead of asking for a password, which nobody could type for a
    // server.
    EXPECT_EQ(fakes_.calls("sudo"), (std::vector<Args>{{"-n", helper(), "list"}}));
}

TEST_F(SshKeyRoutes, AReadOnlyHomeListsNoKeysWhileOtherFailuresAnswer503) {
    struct Case {
        std::string stderr_text;
        int exit;
        int status;
        std::string answer;
    };
    // The first two rows name .ssh or authorized_keys on a read-only file system, in different
    // letter case and with different exit codes, and give an empty list. The third has the same
    // reason for another path and stays a failure. The last shows that empty stderr leaves the
    // message ending in ": ".
    const Case cases[] = {
        {"mkdir: cannot create /home/zub/.ssh: READ-ONLY file system\n", 1, 200, R"({"keys":[]})"},
        {"chmod authorized_keys: Read-only file system", 2, 200, R"({"keys":[]})"},
        {"cannot write /var/x: Read-only file system\n", 1, 503,
         R"({"error":"zub-ssh-keys list exit 1: cannot write /var/x: Read-only file system"})"},
        {"", 1, 503, R"({"error":"zub-ssh-keys list exit 1: "})"},
    };
    std::vector<std::string> expected_lines;
    for (const auto& c : cases) {
        fakes_.set_stderr("sudo", c.stderr_text);
        fakes_.set_exit_for("sudo", "list", c.exit);
        const auto reply = call("GET", "/api/system/ssh-keys");
        EXPECT_EQ(reply.status, c.status) << c.stderr_text;
        EXPECT_EQ(reply.body, c.answer);
        // The expected log is built from the replies, so the log line must repeat the client's
        // text, and the read-only rows must log nothing.
        if (c.status == 503) expected_lines.push_back("error " + error_text(reply));
    }
    EXPECT_EQ(log_lines("ssh-keys"), expected_lines);
}

TEST_F(SshKeyRoutes, AListingThatRunsPastItsLimitIsNotWaitedForForever) {
    // The fake sleeps twice as long as the helper's limit, so a reply that arrives in time can
    // only come from the server giving up on it.
    fakes_.set_sleep("sudo", 60);
    // The limit is 30 s; the reply deadline of the test client is 60 s.
    const auto reply = call("GET", "/api/system/ssh-keys");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(error_text(reply), "zub-ssh-keys list: timed out after 30 s");
}

TEST_F(SshKeyRoutes, AddingPassesTheKeyAsReceivedThenOneLineFeed) {
    fakes_.record_stdin("sudo");
    // The blanks and the line feed around the fingerprint must be gone from the reply, the log and
    // the audit row.
    fakes_.set_stdout_for("sudo", "add", "  SHA256:abcDEF/+=\n");
    // The first key keeps its outer blanks. The second already ends in a line feed, so the helper
    // reads two: nothing is trimmed or merged on the way.
    for (const std::string key : {"  ssh-ed25519 AAAAkey comment  ", "ssh-ed25519 AAAAkey from-a-pub-file\n"}) {
        const auto reply = add(key);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body, R"({"fingerprint":"SHA256:abcDEF/+="})");
        EXPECT_EQ(fakes_.last_stdin("sudo"), key + "\n");
    }
    // The key is absent from the arguments; it reaches the helper through standard input alone.
    EXPECT_EQ(fakes_.calls("sudo").back(), (Args{"-n", helper(), "add"}));
    EXPECT_EQ(log_lines("system"), (std::vector<std::string>{"info SSH key added, fingerprint SHA256:abcDEF/+=",
                                                             "info SSH key added, fingerprint SHA256:abcDEF/+="}));
    // User, action, fingerprint and client address. Both additions yield the same fingerprint from
    // the fake, hence the same row twice.
    const test::AuditRow row{"admin", "ssh-keys.add", "SHA256:abcDEF/+=", "127.0.0.1"};
    EXPECT_EQ(audit_rows(), (std::vector<test::AuditRow>{row, row}));
}

TEST_F(SshKeyRoutes, KeysAreRefusedBeforeTheHelperRuns) {
    const std::string size_text = "key must be a non-empty SSH public key up to 8 KB";
    const std::string line_text = "key must be a single line";
    struct Case {
        std::string key;
        std::string error;
    };
    // The size is measured before trimming: 8190 + 3 blanks = 8193 is refused although 8190 would
    // fit. The blank key holds a line feed yet gets the size message, so that rule comes first.
    // The NUL rows pass explicit lengths, 18 and 19, because a plain literal would end at the NUL.
    const Case cases[] = {
        {"", size_text},
        {" \t\n ", size_text},
        {"ssh-ed25519 " + std::string(8181, 'A'), size_text},  // 8193 bytes
        {std::string(8190, 'A') + "   ", size_text},           // 8193 bytes, shorter once trimmed
        {"ssh-ed25519 AAAA one\nssh-ed25519 BBBB two", line_text},
        {"ssh-ed25519 AAAA one\rssh-rsa BBBB", line_text},
        {std::string("ssh-ed25519 AAAA\0x", 18), line_text},
        {std::string("ssh-ed25519 AAAA x\0", 19), line_text},
    };
    for (const auto& c : cases) {
        const auto reply = add(c.key);
        // Failures print the size, since the keys may be thousands of bytes long or contain NUL.
        EXPECT_EQ(reply.status, 400) << c.key.size();
        EXPECT_EQ(error_text(reply), c.error) << c.key.size();
    }
    EXPECT_TRUE(fakes_.calls("sudo").empty());

    // From here on the keys are accepted: 12 + 8180 = 8192 bytes is exactly the limit, and line
    // feeds at the very end do not count as a second line.
    fakes_.set_stdout_for("sudo", "add", "SHA256:ok");
    EXPECT_EQ(add("ssh-ed25519 " + std::string(8180, 'A')).status, 200);  // 8192 bytes
    EXPECT_EQ(add("ssh-ed25519 AAAA one\n\n").status, 200);
    EXPECT_EQ(fakes_.calls("sudo").size(), 2u);
}

TEST_F(SshKeyRoutes, TheHelpersExitCodesBecomeAnswers) {
    struct Case {
        std::string stderr_text;
        int exit;
        int status;
        std::string error;
    };
    // Exit 2 answers with the trimmed stderr, or a fixed text when there is none. Exit 3 has its
    // own text and ignores stderr. Exit 5 stands for a failure of the helper itself and gives 503
    // with code and reason.
    const Case cases[] = {
        {"", 2, 400, "Key is not a valid SSH public key"},
        {"  unsupported key type ssh-dss\n", 2, 400, "unsupported key type ssh-dss"},
        {"ignored", 3, 400, "Authorized keys file is at the 20-key limit; remove one first"},
        {"disk full\n", 5, 503, "zub-ssh-keys add exit 5: disk full"},
    };
    for (const auto& c : cases) {
        fakes_.set_stderr_for("sudo", "add", c.stderr_text);
        fakes_.set_exit_for("sudo", "add", c.exit);
        const auto reply = add("ssh-ed25519 AAAAkey");
        EXPECT_EQ(reply.status, c.status) << c.exit;
        EXPECT_EQ(error_text(reply), c.error);
    }
    // Only the 503 row is logged; keys the helper turns down are the client's matter and leave no
    // line.
    EXPECT_EQ(log_lines("ssh-keys"), (std::vector<std::string>{"error zub-ssh-keys add exit 5: disk full"}));
    EXPECT_TRUE(log_lines("system").empty());
    EXPECT_TRUE(audit_rows().empty());
}

// The fake answers without reading its input, so the key may meet a closed pipe.
TEST_F(SshKeyRoutes, AHelperThatRefusesWithoutReadingIsHeardOut) {
    // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the process.
    // The helper's verdict must still reach the client.
    fakes_.set_stderr_for("sudo", "add", "key type not allowed");
    fakes_.set_exit_for("sudo", "add", 2);
    // Whether the helper exits before or after the key is written depends on timing, so the
    // request is repeated to meet both orders.
    for (int i = 0; i < 20; ++i) {
        const auto reply = add("ssh-ed25519 " + std::string(8000, 'A'));
        ASSERT_EQ(reply.status, 400);
        EXPECT_EQ(error_text(reply), "key type not allowed");
    }
    // The server must still be alive after all those rounds.
    EXPECT_EQ(app_.get("/api/health").status, 200);
}

TEST_F(SshKeyRoutes, AnExtraMemberIsRefusedBeforeTheRoleCheck) {
    // These claims would earn a 403 for a readable body; the 400 therefore shows that the body is
    // parsed first.
    const auto reply =
        call("POST", "/api/system/ssh-keys", R"({"key":"ssh-ed25519 AAAA","force":true})", test::readonly_claims(app_));
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(reply.error().starts_with("Json deserialize error: unknown field")) << reply.body;
    EXPECT_TRUE(fakes_.calls("sudo").empty());
}

TEST_F(SshKeyRoutes, RemovingChecksTheDecodedFingerprintWhole) {
    struct Case {
        std::string segment;
        int status;
        std::optional<std::string> passed;  // the helper's argument
    };
    // With the 7-byte prefix, 2 to 73 further characters pass: one is too few, 74 too many. The
    // prefix is case-sensitive. Checks run on the decoded text, so %20 and %0A are refused, while
    // %2F becomes a slash that stays inside the segment and reaches the helper.
    const Case cases[] = {
        {"SHA256:A", 400, std::nullopt},
        {"SHA256:Ab", 200, "SHA256:Ab"},
        {"SHA256:" + std::string(73, 'x'), 200, "SHA256:" + std::string(73, 'x')},
        {"SHA256:" + std::string(74, 'x'), 400, std::nullopt},
        {"sha256:abcdefgh", 400, std::nullopt},
        {"MD5:abcdefgh", 400, std::nullopt},
        {"SHA256:%20abcdefgh", 400, std::nullopt},
        {"SHA256:ab%2Fcd%2B%3D", 200, "SHA256:ab/cd+="},
        {"SHA256:ab%0Acd", 400, std::nullopt},
    };
    for (const auto& c : cases) {
        // The fake's calls add up over the loop, so each row compares with the count before its
        // own request.
        const auto before = fakes_.calls("sudo").size();
        const auto reply = call("DELETE", "/api/system/ssh-keys/" + c.segment);
        EXPECT_EQ(reply.status, c.status) << c.segment;
        if (c.status == 400) {
            EXPECT_EQ(error_text(reply), "fingerprint must be SHA256:<base64>");
        }
        if (c.passed) {
            EXPECT_EQ(reply.body, R"({"status":"ok"})");
            ASSERT_EQ(fakes_.calls("sudo").size(), before + 1);
            EXPECT_EQ(fakes_.calls("sudo").back(), (Args{"-n", helper(), "remove", *c.passed}));
        } else {
            EXPECT_EQ(fakes_.calls("sudo").size(), before);
        }
    }
    // The last accepted row is the one with escapes, so log and audit must hold the decoded
    // fingerprint, not the form in the URL.
    EXPECT_EQ(log_lines("system").back(), "info SSH key removed, fingerprint SHA256:ab/cd+=");
    EXPECT_EQ(audit_rows().back(), (test::AuditRow{"admin", "ssh-keys.remove", "SHA256:ab/cd+=", "127.0.0.1"}));
}

TEST_F(SshKeyRoutes, RemoveFailuresAnswer404Or500AndRecordNothing) {
    fakes_.set_exit_for("sudo", "remove", 4);
    auto reply = call("DELETE", "/api/system/ssh-keys/SHA256:abcd");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(error_text(reply), "No matching key");
    fakes_.set_exit_for("sudo", "remove", 1);
    // This text comes from sudo and not from the helper, yet it is reported the same way, as
    // stderr of the failed command.
    fakes_.set_stderr("sudo", "sudo: a password is required\n");
    // Has to exist before the request, because the reason goes to the process log while the client
    // sees only a general message.
    test::LogCapture process_log("brix_server::error");
    reply = call("DELETE", "/api/system/ssh-keys/SHA256:abcd");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(error_text(reply), "Internal server error");
    EXPECT_GE(process_log.count("zub-ssh-keys remove exit 1: sudo: a password is required"), 1u);
    // Unlike failed listings and additions, a failed removal leaves no line under "ssh-keys"
    // either.
    EXPECT_TRUE(log_lines("system").empty());
    EXPECT_TRUE(log_lines("ssh-keys").empty());
    EXPECT_TRUE(audit_rows().empty());
}

TEST_F(SshKeyRoutes, OnlyAdministratorsReachTheHelper) {
    const auto readonly = test::readonly_claims(app_);
    // All three requests are well formed, so the role is the only ground for refusal.
    const test::HttpReply replies[] = {
        call("GET", "/api/system/ssh-keys", std::nullopt, readonly),
        call("POST", "/api/system/ssh-keys", R"({"key":"ssh-ed25519 AAAA"})", readonly),
        call("DELETE", "/api/system/ssh-keys/SHA256:abcd", std::nullopt, readonly),
    };
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(error_text(reply), "Admin access required");
    }
    // A second server, set to trust loopback, answers 403 where app_ answers 401 below: coming
    // from loopback does not make the caller an administrator.
    test::AppFixture trusting(test::kTrustLoopback);
    EXPECT_EQ(trusting.get("/api/system/ssh-keys").status, 403);
    for (const auto* method : {"GET", "POST", "DELETE"}) {
        const std::string target =
            method == std::string("DELETE") ? "/api/system/ssh-keys/SHA256:ab" : "/api/system/ssh-keys";
        // Sent without claims. The 401 body is plain text, so it is compared directly and not
        // through error_text.
        const auto reply = app_.call({.method = method, .target = target});
        EXPECT_EQ(reply.status, 401) << method;
        EXPECT_EQ(reply.body, "Missing or invalid Authorization header");
    }
    EXPECT_TRUE(fakes_.calls("sudo").empty());
}

}  // namespace
}  // namespace brix
