#include "db/schema_version.hpp"

#include "db/single_value.hpp"

namespace brix::db {

std::optional<std::int64_t> created_unix_s(Database& database) {
    auto reader = database.read();
    return single_integer(*reader,
                          "SELECT CAST(strftime('%s', applied_at) AS INTEGER) FROM schema_version WHERE version = 1");
}

}  // namespace brix::db
