#include "auth/session_ends.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::auth {
namespace {

// A copy's users all get one version past the highest either table holds, so no token signed for
// the live table, nor one the copy remembers, names a session of the copy.
TEST(SessionEnds, EveryVersionOfTheCopyLiesPastBothTables) {
    const test::TempDir dir;
    const auto live = test::open_migrated_database(dir / "live.db");
    const auto copy = test::open_migrated_database(dir / "copy.db");
    const auto add = [](Database& database, const std::string& id, std::int64_t version) {
        database.lock()->exec("INSERT INTO users (id, username, password_hash, role, token_version) VALUES ('" + id +
                              "', '" + id + "', 'x', 'readonly', " + std::to_string(version) + ")");
    };
    const auto versions = [&] {
        return copy->lock()->execAndGet("SELECT group_concat(DISTINCT token_version) FROM users").getString();
    };
    add(*live, "live-high", 5);
    add(*copy, "copy-high", 9);
    SessionEnds::end_every_session_in(*copy->lock(), *live->lock());
    EXPECT_EQ(versions(), "10");

    add(*live, "live-higher", 12);
    SessionEnds::end_every_session_in(*copy->lock(), *live->lock());
    EXPECT_EQ(versions(), "13");

    // A version at the top of the range is none a token was signed with: no overflow past it.
    copy->lock()->exec("UPDATE users SET token_version = " + std::to_string(std::numeric_limits<std::int64_t>::max()) +
                       " WHERE id = 'copy-high'");
    SessionEnds::end_every_session_in(*copy->lock(), *live->lock());
    EXPECT_EQ(versions(), "13");
}

}  // namespace
}  // namespace brix::auth
