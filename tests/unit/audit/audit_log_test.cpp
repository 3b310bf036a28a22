/*
 * Checks that recording an audit entry writes a row with the clock's time, shortens a long target
 * without splitting a character, and turns a failed write into a warning on stderr. Each test gets
 * its own database file in a temporary directory and a clock that the test moves by hand, so
 * stored times can be compared as exact text.
 */
#include "audit/audit_log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "support/log_tables.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace brix::audit {
namespace {

using namespace std::chrono;

class AuditRecordTest : public ::testing::Test {
protected:
    test::TempDir dir_;
    // Members are built in order and destroyed in reverse, so the directory must come before the
    // database that lives in it.
    std::shared_ptr<Database> database_ = test::open_log_database(dir_ / "brix.db");
    test::ManualClock clock_{sys_days{year{2026} / 3 / 1} + 12h + 5s};
};

TEST_F(AuditRecordTest, StoresTheRowWithItsTime) {
    record(*database_, "admin", "auth.login", std::nullopt, "127.0.0.1", clock_);
    // The first time falls on a whole second and is stored without a fraction; the second must
    // show .250.
    clock_.advance(250ms);
    record(*database_, "admin", "users.delete", "bob", std::nullopt, clock_);

    auto db = database_->lock();
    // The IS NULL columns are needed because getString() gives empty text for a null as well as
    // for an empty string.
    SQLite::Statement query(
        *db, "SELECT ts, actor, action, target IS NULL, target, ip IS NULL, ip FROM audit_log ORDER BY id");
    ASSERT_TRUE(query.executeStep());
    EXPECT_EQ(query.getColumn(0).getString(), "2026-03-01T12:00:05+00:00");
    EXPECT_EQ(query.getColumn(1).getString(), "admin");
    EXPECT_EQ(query.getColumn(2).getString(), "auth.login");
    EXPECT_EQ(query.getColumn(3).getInt(), 1);
    EXPECT_EQ(query.getColumn(6).getString(), "127.0.0.1");
    ASSERT_TRUE(query.executeStep());
    EXPECT_EQ(query.getColumn(0).getString(), "2026-03-01T12:00:05.250+00:00");
    EXPECT_EQ(query.getColumn(4).getString(), "bob");
    EXPECT_EQ(query.getColumn(5).getInt(), 1);
}

TEST_F(AuditRecordTest, TargetCutAt512BytesOnCharacterBoundary) {
    struct Case {
        std::string target;
        std::string stored;
    };
    // The limit counts bytes: 510 letters and a three-byte euro sign make 513, so the whole sign
    // goes and 510 bytes stay.
    const Case cases[] = {
        {"", ""},
        {std::string(512, 'a'), std::string(512, 'a')},
        {std::string(600, 'a'), std::string(512, 'a')},
        {std::string(510, 'a') + "\xe2\x82\xac", std::string(510, 'a')},  // euro sign over bytes 510..512
        {std::string(509, 'a') + "\xf0\x9f\x9a\x81", std::string(509, 'a')},
    };
    for (const auto& c : cases) {
        record(*database_, "admin", "ssh-keys.add", c.target, std::nullopt, clock_);
        // The lock is a temporary that ends with this statement, so the next record() can take the
        // database again.
        const auto stored =
            database_->lock()->execAndGet("SELECT target FROM audit_log ORDER BY id DESC LIMIT 1").getString();
        EXPECT_EQ(stored, c.stored) << c.target.size();
    }
}

TEST_F(AuditRecordTest, WriteFailureIsOnlyAWarning) {
    // Without its table the insert must fail, and an exception leaving record() would fail the
    // test.
    database_->lock()->exec("DROP TABLE audit_log");
    testing::internal::CaptureStderr();
    record(*database_, "admin", "system.power.reboot", std::nullopt, std::nullopt, clock_);
    const auto output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("audit: write failed (action=system.power.reboot): no such table: audit_log"),
              std::string::npos)
        << output;
}

}  // namespace
}  // namespace brix::audit
