/*
 * Checks that panic records left in a file are moved into the system_logs table. Each test writes
 * a record file, calls ingest_last_panic with the logger, flushes the logger and only then reads
 * the rows back through the same database.
 */
#include "panic/ingest_last_panic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "support/log_tables.hpp"
#include "support/temp_dir.hpp"

namespace brix::panic {
namespace {

class IngestLastPanicTest : public ::testing::Test {
protected:
    // Joins each row as level|source|message, in the order of insertion. The logger must be
    // flushed first, or rows may still be missing.
    std::vector<std::string> panic_rows() {
        auto db = database_->lock();
        SQLite::Statement query(*db, "SELECT level, source, message FROM system_logs ORDER BY id");
        std::vector<std::string> out;
        while (query.executeStep()) {
            out.push_back(query.getColumn(0).getString() + "|" + query.getColumn(1).getString() + "|" +
                          query.getColumn(2).getString());
        }
        return out;
    }

    test::TempDir dir_;
    std::shared_ptr<Database> database_ = test::open_log_database(dir_ / "brix.db");
    // The members are built in this order because each needs the one before it: the directory, the
    // database in it, and the logger on that database.
    std::shared_ptr<app_log::AppLogger> logger_ = app_log::AppLogger::start(database_).value();
};

TEST_F(IngestLastPanicTest, CopiesEachRecordAndRemovesTheFiles) {
    // Empty and blank lines yield no row, a carriage return at the end is removed, and the last
    // record counts even without a newline.
    dir_.write("last_panic.log",
               "2026-03-01T12:00:05+00:00 src/a.cpp:10 first\n"
               "\n"
               "2026-03-01T12:00:06.250+00:00 src/b.cpp:20 second\r\n"
               " \t \n"
               "2026-03-01T12:00:07+00:00 src/c.cpp:30 third");
    // This leftover is missing from the expected rows: it is discarded, not copied.
    dir_.write("last_panic.log.ingest", "stale leftover\n");

    ingest_last_panic(dir_.path(), *logger_);
    logger_->flush();

    const std::vector<std::string> expected = {
        "error|panic|2026-03-01T12:00:05+00:00 src/a.cpp:10 first",
        "error|panic|2026-03-01T12:00:06.250+00:00 src/b.cpp:20 second",
        "error|panic|2026-03-01T12:00:07+00:00 src/c.cpp:30 third",
    };
    EXPECT_EQ(panic_rows(), expected);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "last_panic.log"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "last_panic.log.ingest"));
}

TEST_F(IngestLastPanicTest, NothingToCopy) {
    ingest_last_panic(dir_.path(), *logger_);  // no record file at all

    // The byte 0xff cannot occur in valid UTF-8. Such a file gives no row, and no .ingest file
    // stays behind either.
    dir_.write("last_panic.log", "2026-03-01T12:00:05+00:00 src/a.cpp:10 bad \xff text\n");
    ingest_last_panic(dir_.path(), *logger_);
    logger_->flush();

    EXPECT_TRUE(panic_rows().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "last_panic.log.ingest"));
}

}  // namespace
}  // namespace brix::panic
