// The real binary keeps what it acknowledged: an outside reader of the database file (the sqlite3
// shell, a backup tool) cannot take the live write-ahead log away from it after the retention
// pass has run, and a SIGKILL loses no committed row.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include <SQLiteCpp/Database.h>
#include <boost/json/parse.hpp>

#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

class DurableServer : public ::testing::Test {
protected:
    std::filesystem::path db_path() const { return data_ / "zub.db"; }

    std::unique_ptr<test::ServerProcess> start() {
        auto server = std::make_unique<test::ServerProcess>(
            std::vector<std::string>{"ZUB_DATA_DIR=" + data_.path().string(),
                                     "ZUB_SYSROOT=" + (data_ / "root").string(),
                                     "ZUB_JWT_SECRET=" + std::string(40, 'k'), "ZUB_LOG=info", "ZUB_OTA_ENABLED=0",
                                     "ZUB_BACKUP_AUTO_ENABLED=0", "ZUB_RETENTION_FIRST_DELAY_SECS=0"},
            data_ / ("stderr-" + std::to_string(++starts_) + ".log"));
        EXPECT_TRUE(server->wait_until_serving()) << server->stderr_text();
        return server;
    }

    // A session token of the built-in administrator, or the login's status when it was refused.
    static std::expected<std::string, int> login(const test::ServerProcess& server, std::string_view password) {
        const auto reply = test::http_call(
            server.port(), {.method = "POST",
                            .target = "/api/auth/login",
                            .headers = {{"Content-Type", "application/json"}},
                            .body = "{\"username\":\"admin\",\"password\":\"" + std::string(password) + "\"}"});
        if (reply.status != 200) return std::unexpected(reply.status);
        return std::string(boost::json::parse(reply.body).at("token").as_string());
    }

    static test::HttpReply call(const test::ServerProcess& server, std::string method, std::string target,
                                const std::string& token, std::string body) {
        return test::http_call(server.port(),
                               {.method = std::move(method),
                                .target = std::move(target),
                                .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                                .body = std::move(body)});
    }

    std::optional<ino_t> wal_inode() const {
        struct stat info {};
        if (::stat((db_path().string() + "-wal").c_str(), &info) != 0) return std::nullopt;
        return info.st_ino;
    }

    test::TempDir data_;
    int starts_ = 0;
};

TEST_F(DurableServer, AnOutsideReaderAfterRetentionLeavesTheLiveLogInPlace) {
    {
        // A row old enough for the first retention pass to remove, so the test sees it run.
        auto database = test::open_migrated_database(db_path());
        database->lock()->exec(
            "INSERT INTO system_logs (level, source, message, created_at) VALUES "
            "('info', 'test', 'old', datetime('now', '-31 days'))");
    }
    auto server = start();
    ASSERT_TRUE(server->wait_logged("db-retention: trimmed 1 old system_logs rows", 30s)) << server->stderr_text();
    const auto token = login(*server, test::kAdminPassword);
    ASSERT_TRUE(token) << token.error();
    const auto wal = wal_inode();
    ASSERT_TRUE(wal);

    {
        SQLite::Database outside(db_path().string(), SQLite::OPEN_READWRITE);
        EXPECT_EQ(outside.execAndGet("SELECT count(*) FROM users").getInt(), 1);
    }
    EXPECT_EQ(wal_inode(), wal) << "the server's write-ahead log was taken away";

    const auto changed = call(*server, "PUT", "/api/auth/password", *token,
                              "{\"old_password\":\"factory-Pass1\",\"new_password\":\"second-Pass2\"}");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(wal_inode(), wal);

    EXPECT_EQ(server->stop(SIGTERM), 0) << server->stderr_text();
    server = start();
    EXPECT_TRUE(login(*server, "second-Pass2")) << "the acknowledged change was lost";
    EXPECT_EQ(login(*server, test::kAdminPassword), std::unexpected(401));
}

TEST_F(DurableServer, ASigkillLosesNoAcknowledgedRow) {
    test::open_migrated_database(db_path());
    auto server = start();
    const auto token = login(*server, test::kAdminPassword);
    ASSERT_TRUE(token) << token.error();
    ASSERT_EQ(call(*server, "PUT", "/api/auth/password", *token,
                   "{\"old_password\":\"factory-Pass1\",\"new_password\":\"second-Pass2\"}")
                  .status,
              200);
    const auto admin = login(*server, "second-Pass2");
    ASSERT_TRUE(admin);

    constexpr int kUsers = 6;
    for (int i = 0; i < kUsers; ++i) {
        const auto created = call(
            *server, "POST", "/api/auth/users", *admin,
            "{\"username\":\"pilot" + std::to_string(i) + "\",\"password\":\"pilot-Pass1\",\"role\":\"readonly\"}");
        ASSERT_EQ(created.status, 200) << created.body;
    }
    server->stop(SIGKILL);

    SQLite::Database after(db_path().string(), SQLite::OPEN_READWRITE);
    EXPECT_EQ(after.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(after.execAndGet("SELECT count(*) FROM users WHERE username LIKE 'pilot%'").getInt(), kUsers);
    EXPECT_EQ(after.execAndGet("SELECT count(*) FROM audit_log WHERE action = 'auth.password-change'").getInt(), 1);
}

// On one CPU the signal waiter is easily descheduled while it stops the server; the stop must
// still close the database, whose last close folds the write-ahead log into the file.
TEST_F(DurableServer, EveryCleanStopOnOneCpuClosesTheDatabase) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);  // the child inherits it
        auto server = start();
        ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
        ASSERT_EQ(server->stop(SIGTERM), 0) << server->stderr_text();
        EXPECT_FALSE(std::filesystem::exists(data_ / "zub.db-wal")) << "round " << round;
        // The file alone, as a copy of it would be: no log, no locks.
        SQLite::Database copy("file:" + db_path().string() + "?immutable=1", SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        EXPECT_EQ(copy.execAndGet("SELECT count(*) FROM telemetry_config").getInt(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace brix
