// Reading columns of a result row strictly: a NULL or a value of another type throws instead of
// becoming a default, so a damaged row fails its read as a whole. The error names the column's
// position and name and the type found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Statement.h>

namespace brix::db {

// Text that must also be valid UTF-8.
std::string text_at(SQLite::Statement& row, int index);
std::int64_t integer_at(SQLite::Statement& row, int index);
// An integer that must also fit 32 bits.
std::int32_t int32_at(SQLite::Statement& row, int index);
// A real, or an integer taken as a real.
double real_at(SQLite::Statement& row, int index);

// The same for a column where NULL means absent.
std::optional<std::string> optional_text_at(SQLite::Statement& row, int index);
std::optional<std::int32_t> optional_int32_at(SQLite::Statement& row, int index);

}  // namespace brix::db
