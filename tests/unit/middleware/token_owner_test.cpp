/*
 * Reads a user's token version and rights from a migrated database through session_owner and
 * stream_token_subject. Each test changes the users table with plain SQL and then expects the next
 * read to show the change or to fail. Only session_owner gives an error text; the other reports a
 * missing user, a bad value and a database error alike as no subject.
 */
#include "middleware/token_owner.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::middleware {
namespace {

class TokenOwnerTest : public testing::Test {
protected:
    void execute(const std::string& sql) { database_->lock()->exec(sql); }

    // Must stay ahead of database_: the path is built from it, and members are destroyed in
    // reverse order.
    test::TempDir dir_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(dir_ / "zub.db");
};

TEST_F(TokenOwnerTest, ReadsTheCurrentVersionAndRights) {
    execute("UPDATE users SET token_version = 7, role = 'readonly', password_changed = 1 WHERE id = 'default-admin'");
    const auto owner = session_owner(*database_, "default-admin");
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(owner->token_version, 7);
    EXPECT_EQ(owner->role, "readonly");
    EXPECT_TRUE(owner->password_changed);
    execute("UPDATE users SET role = 'admin' WHERE id = 'default-admin'");
    const auto subject = stream_token_subject(*database_, "default-admin");
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->token_version, 7);
    EXPECT_EQ(subject->role, "admin");
}

TEST_F(TokenOwnerTest, MissingUsersAndBrokenValuesFail) {
    EXPECT_FALSE(session_owner(*database_, "nobody"));
    EXPECT_FALSE(stream_token_subject(*database_, "nobody"));
    // The parameter is bound, never spliced into the statement.
    EXPECT_FALSE(session_owner(*database_, "x' OR '1'='1"));

    // SQLite keeps text that is no number even in an integer column. Read as an integer it would
    // become 0, which could pass for a real version, so the read has to fail instead.
    execute("UPDATE users SET token_version = 'seven' WHERE id = 'default-admin'");
    EXPECT_FALSE(session_owner(*database_, "default-admin"));
    EXPECT_FALSE(stream_token_subject(*database_, "default-admin"));
}

TEST_F(TokenOwnerTest, DatabaseErrorsFailClosed) {
    // With the table gone the statement itself fails, which must not be taken for a valid user.
    execute("ALTER TABLE users RENAME TO users_gone");
    const auto version = session_owner(*database_, "default-admin");
    ASSERT_FALSE(version);
    EXPECT_NE(version.error().find("no such table"), std::string::npos) << version.error();
    EXPECT_FALSE(stream_token_subject(*database_, "default-admin"));
}

}  // namespace
}  // namespace brix::middleware
