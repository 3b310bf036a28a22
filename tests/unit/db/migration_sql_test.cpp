/*
 * Takes migration text through its stages: line comments are stripped, the result is searched for
 * refused patterns, and it is then split into statements. These steps are checked as plain text
 * functions first. The fixture then runs whole texts against an in-memory database, where the
 * stages work together with skipped columns, errors and bound parameters.
 */
#include "db/migration_sql.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace brix::db {
namespace {

// Each line comes out ending in a plain newline: a carriage return before it is dropped, and a
// last line without one gains it. Empty text stays empty.
TEST(MigrationSql, StripLineComments) {
    struct Case {
        std::string_view text;
        std::string_view stripped;
    };
    const Case cases[] = {
        {"SELECT 1; -- note\nSELECT 2;", "SELECT 1; \nSELECT 2;\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"-- only a comment\n", "\n"},
        // Quotes are not looked at: the rest of the line goes, literal or not.
        {"INSERT INTO t VALUES ('a--b');\nSELECT 1;", "INSERT INTO t VALUES ('a\nSELECT 1;\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_line_comments(c.text), c.stripped) << c.text;
}

// Case is ignored, and the result is the pattern in capitals, not the text that was found. A
// letter, digit or underscore directly before the word prevents a match, while a bracket, a space
// or the start of the text allows one.
TEST(MigrationSql, RefusesTransactionControlAndTriggersAtWordStart) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> refused;
    };
    const Case cases[] = {
        {"begin transaction;", "BEGIN TRANSACTION"},
        {"SELECT 1;\nBEGIN;", "BEGIN;"},
        {"(COMMIT;", "COMMIT;"},
        {"SELECT 1; COMMIT;", "COMMIT;"},
        {"xCOMMIT;", std::nullopt},
        {"9COMMIT;", std::nullopt},
        {"_COMMIT;", std::nullopt},
        {"savepoint a;", "SAVEPOINT "},
        {"SAVEPOINT;", std::nullopt},
        {"RELEASE a;", "RELEASE "},
        {"create trigger t AFTER INSERT ON x BEGIN SELECT 1; END;", "CREATE TRIGGER "},
        // Quotes and block comments are not taken into account.
        {"SELECT 'COMMIT;';", "COMMIT;"},
        {"/* BEGIN; */ SELECT 1;", "BEGIN;"},
        {"BEGIN DEFERRED;", std::nullopt},
        {"CREATE TABLE a (x_commit INTEGER); -- COMMIT;", std::nullopt},
    };
    // Comments are stripped first, which is why the COMMIT after "--" in the last case is not
    // found.
    for (const auto& c : cases) {
        EXPECT_EQ(refused_pattern(strip_line_comments(c.text)), c.refused) << c.text;
    }
}

// Statements come back trimmed and without their semicolon, and empty ones are dropped. A doubled
// quote closes and reopens the literal, so 'it''s; fine' stays whole. An unterminated block
// comment runs to the end and takes the later semicolons with it.
TEST(MigrationSql, SplitsOutsideQuotesAndBlockComments) {
    using Statements = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        Statements statements;
    };
    const Case cases[] = {
        {"SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
        {"SELECT 1;\n  SELECT 2", {"SELECT 1", "SELECT 2"}},
        {"INSERT INTO t VALUES ('a;b');", {"INSERT INTO t VALUES ('a;b')"}},
        {"INSERT INTO t VALUES ('it''s; fine'); SELECT 2", {"INSERT INTO t VALUES ('it''s; fine')", "SELECT 2"}},
        {"CREATE TABLE \"a;b\" (x); SELECT 2", {"CREATE TABLE \"a;b\" (x)", "SELECT 2"}},
        {"SELECT \"a\"\";\"; SELECT 2", {"SELECT \"a\"\";\"", "SELECT 2"}},
        {"SELECT /* ; */ 1; SELECT 2", {"SELECT /* ; */ 1", "SELECT 2"}},
        {"SELECT /* unterminated ; SELECT 2", {"SELECT /* unterminated ; SELECT 2"}},
        {" ; ;\n;", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_statements(c.text), c.statements) << c.text;
}

// Each test gets a fresh fixture and so an empty in-memory database.
class ApplyMigrationSql : public testing::Test {
protected:
    SQLite::Database db_{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};

    // Lists the columns of table t. group_concat over no rows is NULL, so COALESCE makes a missing
    // table read as empty text.
    std::string names() {
        return db_.execAndGet("SELECT COALESCE(group_concat(name, ','), '') FROM pragma_table_info('t')").getString();
    }
};

TEST_F(ApplyMigrationSql, RunsEveryStatementIncludingAnUnterminatedLastOne) {
    ASSERT_TRUE(apply_migration_sql(db_, "CREATE TABLE t (a INTEGER);\n-- a comment\nALTER TABLE t ADD COLUMN b TEXT"));
    EXPECT_EQ(names(), "a,b");
}

TEST_F(ApplyMigrationSql, SkipsAddingAColumnThatExists) {
    test::LogCapture log("brix_server::db");
    ASSERT_TRUE(apply_migration_sql(db_, "CREATE TABLE t (a INTEGER, b TEXT);"));
    // The first ALTER is skipped, in lower case as well, and must not end the run: column c from
    // the second one is still added.
    ASSERT_TRUE(apply_migration_sql(db_, "alter table t add column b TEXT; ALTER TABLE t ADD COLUMN c TEXT;"));
    EXPECT_EQ(names(), "a,b,c");
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "db: migration ALTER skipped (column already exists): alter table t add column b TEXT"});
}

TEST_F(ApplyMigrationSql, StopsAtTheFirstOtherFailure) {
    // The failing statement stands between two that would succeed, so the absence of u shows that
    // the run stopped there.
    auto result =
        apply_migration_sql(db_, "CREATE TABLE t (a INTEGER); INSERT INTO missing VALUES (1); CREATE TABLE u (a);");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("no such table: missing"), std::string::npos) << result.error();
    EXPECT_EQ(db_.execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'u'").getInt(), 0);
}

TEST_F(ApplyMigrationSql, RefusedTextRunsNothing) {
    // The refused word comes last, yet t must not exist afterwards: the whole text is checked
    // before the first statement runs.
    auto result = apply_migration_sql(db_, "CREATE TABLE t (a INTEGER); COMMIT;");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid query: migration text contains \"COMMIT;\"");
    EXPECT_EQ(names(), "");
}

TEST_F(ApplyMigrationSql, BindsNamedParametersOnlyWhenAStatementUsesThem) {
    // Counts the calls, to show that a text without parameters does not ask for a value.
    int asked = 0;
    const MigrationParameter parameter = [&](std::string_view name) -> std::expected<std::string, std::string> {
        ++asked;
        // The name arrives without its leading colon.
        if (name == "value") return "bound";
        return std::unexpected("unknown :" + std::string(name));
    };
    ASSERT_TRUE(apply_migration_sql(db_, "CREATE TABLE t (a TEXT);", parameter));
    EXPECT_EQ(asked, 0);
    ASSERT_TRUE(apply_migration_sql(db_, "INSERT INTO t VALUES (:value);", parameter));
    EXPECT_EQ(db_.execAndGet("SELECT a FROM t").getString(), "bound");

    // The callback's own error text is handed on unchanged.
    EXPECT_EQ(apply_migration_sql(db_, "INSERT INTO t VALUES (:other);", parameter).error(), "unknown :other");
    // A statement that needs a value fails when no callback is given, rather than storing NULL.
    EXPECT_FALSE(apply_migration_sql(db_, "INSERT INTO t VALUES (:value);"));
}

}  // namespace
}  // namespace brix::db
