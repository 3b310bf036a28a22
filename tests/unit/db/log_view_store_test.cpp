/*
 * Stores log lines and audit events with chosen timestamps in a migrated database, then reads them
 * back a page at a time to check order, filter, totals and the repair of broken text. The
 * fixture's helpers write through the shared connection and give its lock back on return, so a
 * test can write and then read without blocking itself. A read that fails gives an error text in
 * place of a page.
 */
#include "db/log_view_store.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::db {
namespace {

class LogViewStore : public ::testing::Test {
protected:
    // The caller picks the timestamp, so a test can store lines out of date order or give many of
    // them the same second.
    void add_line(std::string_view level, std::string_view message, std::string_view created_at) const {
        auto db = database_->lock();
        SQLite::Statement insert(*db,
                                 "INSERT INTO system_logs (level, source, message, created_at) VALUES (?, ?, ?, ?)");
        insert.bind(1, std::string(level));
        insert.bind(2, "test");
        insert.bind(3, std::string(message));
        insert.bind(4, std::string(created_at));
        insert.exec();
    }
    // The actor is fixed to 'admin'. A target or ip left out is stored as SQL NULL, not as empty
    // text.
    void add_event(std::string_view action, std::string_view ts, std::optional<std::string> target = std::nullopt,
                   std::optional<std::string> ip = std::nullopt) const {
        auto db = database_->lock();
        SQLite::Statement insert(*db,
                                 "INSERT INTO audit_log (ts, actor, action, target, ip) VALUES (?, 'admin', ?, ?, ?)");
        insert.bind(1, std::string(ts));
        insert.bind(2, std::string(action));
        // bind with an index and no value binds NULL.
        target ? insert.bind(3, *target) : insert.bind(3);
        ip ? insert.bind(4, *ip) : insert.bind(4);
        insert.exec();
    }
    // Reduces a page to its message texts. A failed read is recorded as a test failure and gives
    // an empty list, so the caller's own comparison still runs.
    std::vector<std::string> messages(std::optional<std::string_view> level, std::uint32_t limit,
                                      std::uint32_t offset) const {
        const auto page = read_log_page(*database_, level, limit, offset);
        EXPECT_TRUE(page) << page.error();
        std::vector<std::string> out;
        if (page) {
            for (const auto& line : page->lines) out.push_back(line.message);
        }
        return out;
    }

    // Declared before the database, so it is destroyed after it: the connection is released before
    // the directory goes.
    test::TempDir dir_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(dir_ / "zub.db");
};

TEST_F(LogViewStore, PagesOverLinesOfOneSecondNeitherRepeatNorSkip) {
    // With one timestamp for all 300 lines, the date cannot order them. Without a second, unique
    // sort key the pages could overlap.
    for (int i = 0; i < 300; ++i) add_line("info", fmt::format("line {}", i), "2026-01-02 03:04:05");
    std::vector<std::string> seen;
    for (std::uint32_t offset = 0; offset < 300; offset += 100) {
        const auto page = messages(std::nullopt, 100, offset);
        EXPECT_EQ(page.size(), 100U);
        seen.insert(seen.end(), page.begin(), page.end());
    }
    // The three pages hold 300 lines together, so 300 distinct texts mean that none came twice and
    // none was left out.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 300U);
    // Among lines of one second, the last stored comes first.
    EXPECT_EQ(seen.front(), "line 299");
    EXPECT_EQ(seen.back(), "line 0");
}

// The lines are stored out of date order, so returning them in insertion order or its reverse
// would fail.
TEST_F(LogViewStore, NewestFirstWithTheLevelFilterAndItsTotal) {
    add_line("warn", "old warn", "2026-01-01 00:00:00");
    add_line("info", "newest info", "2026-01-03 00:00:00");
    add_line("warn", "new warn", "2026-01-02 00:00:00");
    add_line("error", "error", "2026-01-01 12:00:00");

    EXPECT_EQ(messages(std::nullopt, 10, 0),
              (std::vector<std::string>{"newest info", "new warn", "error", "old warn"}));
    EXPECT_EQ(messages("warn", 10, 0), (std::vector<std::string>{"new warn", "old warn"}));
    // The offset counts filtered lines: it skips "new warn" and reaches "old warn". Counted over
    // all four lines, offset 1 would land on "new warn".
    EXPECT_EQ(messages("warn", 1, 1), (std::vector<std::string>{"old warn"}));
    // The total follows the filter but not the limit: two warnings, although the page holds one.
    EXPECT_EQ(read_log_page(*database_, "warn", 1, 0)->total, 2U);
    EXPECT_EQ(read_log_page(*database_, std::nullopt, 1, 0)->total, 4U);

    // A level without lines is a successful, empty page, not an error.
    const auto debug = read_log_page(*database_, "debug", 10, 0);
    ASSERT_TRUE(debug);
    EXPECT_TRUE(debug->lines.empty());
    EXPECT_EQ(debug->total, 0U);
    // Offset 4 is just past the last of four lines. The page is empty, yet the total is still
    // reported.
    const auto past = read_log_page(*database_, std::nullopt, 10, 4);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->lines.empty());
    EXPECT_EQ(past->total, 4U);
}

TEST_F(LogViewStore, TextThatIsNotUtf8IsRepaired) {
    // The byte 0xff never occurs in UTF-8, and the 0xc3 below opens a two-byte sequence that is
    // cut off. Each becomes one replacement character, and the text around it is kept.
    add_line("info", "bad \xff byte", "2026-01-01 00:00:00");
    add_event("auth.login", "2026-01-01T00:00:00Z", "user \xc3", "10.0.0.1");
    EXPECT_EQ(messages(std::nullopt, 1, 0), (std::vector<std::string>{"bad \uFFFD byte"}));
    const auto events = read_audit_page(*database_, 1, 0);
    ASSERT_TRUE(events) << events.error();
    EXPECT_EQ(events->events.at(0).target, "user \uFFFD");
}

// Sorted by time, the four events read restart-service, reboot, logout, login. With three to a
// page the first holds all but the login, which is left for offset 3.
TEST_F(LogViewStore, AuditPagesNewestFirstWithNullsAndTheTotal) {
    add_event("auth.login", "2026-01-01T00:00:00Z", "admin", "10.0.0.1");
    add_event("system.power.reboot", "2026-01-02T00:00:00Z");
    add_event("auth.logout", "2026-01-01T12:00:00Z", std::nullopt, "::1");
    add_event("system.restart-service", "2026-01-02T00:00:00Z", "brix", "unknown");

    const auto page = read_audit_page(*database_, 3, 0);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->total, 4U);
    ASSERT_EQ(page->events.size(), 3U);
    // The same second: the later row first.
    EXPECT_EQ(page->events[0].action, "system.restart-service");
    EXPECT_EQ(page->events[0].target, "brix");
    // The text "unknown" is an ordinary value and comes back as it is; only NULL, as in the next
    // event, becomes nullopt.
    EXPECT_EQ(page->events[0].ip, "unknown");
    EXPECT_EQ(page->events[1].action, "system.power.reboot");
    EXPECT_EQ(page->events[1].target, std::nullopt);
    EXPECT_EQ(page->events[1].ip, std::nullopt);
    EXPECT_EQ(page->events[2].action, "auth.logout");
    EXPECT_EQ(page->events[2].actor, "admin");
    EXPECT_EQ(page->events[2].ts, "2026-01-01T12:00:00Z");

    const auto rest = read_audit_page(*database_, 3, 3);
    ASSERT_TRUE(rest);
    ASSERT_EQ(rest->events.size(), 1U);
    EXPECT_EQ(rest->events[0].action, "auth.login");
    const auto past = read_audit_page(*database_, 3, 9);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->events.empty());
    EXPECT_EQ(past->total, 4U);
}

// Dropping the table makes the query itself fail. SQLite's text must arrive in the returned error,
// not as an exception.
TEST_F(LogViewStore, ADatabaseErrorIsItsText) {
    database_->lock()->exec("DROP TABLE audit_log");
    const auto page = read_audit_page(*database_, 10, 0);
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().contains("no such table: audit_log")) << page.error();
}

}  // namespace
}  // namespace brix::db
