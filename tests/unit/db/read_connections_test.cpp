/*
 * Shows that reads go through connections of their own: they proceed while the shared connection
 * has a write open, and see the change once it is committed. The pool hands out leases that return
 * on destruction, with cached statements reset for the next user and waiting threads woken.
 */
#include "db/read_connections.hpp"

#include <gtest/gtest.h>

#include <future>

#include "db/single_value.hpp"
#include "db/user_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::db {
namespace {

using namespace std::chrono_literals;

TEST(ReadConnections, ReadWhileTheSharedConnectionHoldsAWriteAndSeeItOnceCommitted) {
    test::TempDir dir;
    const auto database = test::open_migrated_database(dir / "zub.db");
    const auto token_version = [&] {
        return find_token_owner(*database, "default-admin").value().value().token_version;
    };
    EXPECT_EQ(token_version(), 0);  // prepares the cached statement

    {
        auto writer = database->lock();
        // IMMEDIATE takes the write lock at once, not at the first UPDATE.
        writer->exec("BEGIN IMMEDIATE");
        writer->exec("UPDATE users SET token_version = 5 WHERE id = 'default-admin'");
        // Another thread, so a read that waited for the writer would never end.
        auto during = std::async(std::launch::async, token_version);
        ASSERT_EQ(during.wait_for(30s), std::future_status::ready) << "the read waited for the writer";
        EXPECT_EQ(during.get(), 0) << "an uncommitted write is not seen";
        writer->exec("COMMIT");
    }
    EXPECT_EQ(token_version(), 5) << "the cached statement reads afresh";
}

TEST(ReadConnections, LeasesAreReusedAndStatementsComeBackReset) {
    test::TempDir dir;
    const auto database = test::open_migrated_database(dir / "zub.db");
    // At most two connections, so a third lease has to wait.
    ReadConnections readers(dir / "zub.db", 2);
    const ReadConnection* first = nullptr;
    {
        auto lease = readers.lease();
        first = &*lease;
        auto query = lease->query("SELECT username FROM users WHERE id = ?1");
        query->bind(1, "default-admin");
        // Left on a row with its parameter bound, the state that returning the statement must
        // clear.
        ASSERT_TRUE(query->executeStep());
    }
    auto again = readers.lease();
    EXPECT_EQ(&*again, first) << "an idle connection is reused";
    {
        auto query = again->query("SELECT username FROM users WHERE id = ?1");
        // Nothing is bound this time, so ?1 is NULL and matches no id. A leftover value would find
        // the user again.
        EXPECT_FALSE(query->executeStep()) << "the statement came back with its parameter cleared";
    }
    auto second = readers.lease();
    // Both connections are out, so this blocks until second is moved into the inner scope below
    // and released at its end.
    auto third = std::async(std::launch::async, [&] { return &*readers.lease(); });
    { auto released = std::move(second); }
    ASSERT_EQ(third.wait_for(30s), std::future_status::ready) << "a lease given back wakes a waiter";
    EXPECT_EQ(single_text(*again, "SELECT role FROM users WHERE id = 'default-admin'"), "admin");
}

}  // namespace
}  // namespace brix::db
