// What the migration runner's own table tells about the database file.
#pragma once

#include <cstdint>
#include <optional>

#include "db/database.hpp"

namespace SQLite {
class Database;
}

namespace brix::db {

// The highest migration the file records; nothing when it records none or cannot be read.
std::optional<int> applied_schema(SQLite::Database& db);

// When the first migration was applied, that is when the file was made, in Unix seconds; nothing
// when the table does not say.
std::optional<std::int64_t> created_unix_s(Database& database);

}  // namespace brix::db
