// The one value of a query that yields at most one row, for the many settings read from one-row
// tables: on the shared connection (call with it locked) or on a read-only one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>

#include "db/read_connections.hpp"

namespace brix::db {

// The first column of the first row; nothing on no row, NULL, a value of another type, or any
// database error.
std::optional<std::int64_t> single_integer(SQLite::Database& db, const char* sql);
std::optional<std::string> single_text(SQLite::Database& db, const char* sql);
std::optional<std::int64_t> single_integer(ReadConnection& reader, const char* sql);
std::optional<std::string> single_text(ReadConnection& reader, const char* sql);

}  // namespace brix::db
