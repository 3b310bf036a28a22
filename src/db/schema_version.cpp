/*
 * Reads two facts from schema_version through single_integer, one on the connection passed in and
 * one on a read connection taken here.
 */
#include "db/schema_version.hpp"

#include <limits>

#include "db/single_value.hpp"

namespace brix::db {

std::optional<int> applied_schema(SQLite::Database& db) {
    const auto version = single_integer(db, "SELECT MAX(version) FROM schema_version");
    // MAX over an empty table is NULL, so no rows also ends here.
    if (!version || *version < 0 || *version > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*version);
}

std::optional<std::int64_t> created_unix_s(Database& database) {
    auto reader = database.read();
    return single_integer(*reader,
                          "SELECT CAST(strftime('%s', applied_at) AS INTEGER) FROM schema_version WHERE version = 1");
}

}  // namespace brix::db
