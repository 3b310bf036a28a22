#include "db/strict_columns.hpp"

#include <limits>
#include <stdexcept>

#include <SQLiteCpp/Column.h>
#include <fmt/format.h>

namespace brix::db {

std::string text_at(SQLite::Statement& row, int index) {
    const auto column = row.getColumn(index);
    if (!column.isText()) throw std::runtime_error(fmt::format("column {} is not text", column.getName()));
    return column.getString();
}

std::int64_t integer_at(SQLite::Statement& row, int index) {
    const auto column = row.getColumn(index);
    if (!column.isInteger()) throw std::runtime_error(fmt::format("column {} is not an integer", column.getName()));
    return column.getInt64();
}

std::int32_t int32_at(SQLite::Statement& row, int index) {
    const auto value = integer_at(row, index);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error(fmt::format("column {} is out of range", row.getColumnName(index)));
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> optional_text_at(SQLite::Statement& row, int index) {
    if (row.isColumnNull(index)) return std::nullopt;
    return text_at(row, index);
}

std::optional<std::int32_t> optional_int32_at(SQLite::Statement& row, int index) {
    if (row.isColumnNull(index)) return std::nullopt;
    return int32_at(row, index);
}

}  // namespace brix::db
