/*
 * Reads columns of the current row and throws std::runtime_error where SQLite would quietly
 * convert. Each reader tests the stored type before taking the value, and refusals pass through
 * refuse, which adds the column's position and name. The optional readers test for NULL and then
 * hand over to the strict ones.
 */
#include "db/strict_columns.hpp"

#include <limits>
#include <stdexcept>
#include <string_view>

#include <SQLiteCpp/Column.h>
#include <fmt/format.h>

#include "text/utf8.hpp"

namespace brix::db {
namespace {

std::string_view type_name(const SQLite::Column& column) {
    if (column.isNull()) return "NULL";
    if (column.isInteger()) return "an integer";
    if (column.isFloat()) return "a real";
    if (column.isText()) return "text";
    return "a blob";
}

[[noreturn]] void refuse(SQLite::Statement& row, int index, std::string_view what) {
    throw std::runtime_error(fmt::format("column {} ({}) {}", index, row.getColumnName(index), what));
}

// Reads the column again to name what was found, as in "column 2 (role) holds NULL, expected
// text".
[[noreturn]] void wrong_type(SQLite::Statement& row, int index, std::string_view expected) {
    refuse(row, index, fmt::format("holds {}, expected {}", type_name(row.getColumn(index)), expected));
}

}  // namespace

std::string text_at(SQLite::Statement& row, int index) {
    const auto column = row.getColumn(index);
    if (!column.isText()) wrong_type(row, index, "text");
    auto value = column.getString();
    // SQLite does not check the encoding of text it stores, so the type alone does not prove it.
    if (!text::is_valid_utf8(value)) refuse(row, index, "holds text that is not valid UTF-8");
    return value;
}

std::optional<std::string> optional_text_at(SQLite::Statement& row, int index) {
    if (row.isColumnNull(index)) return std::nullopt;
    return text_at(row, index);
}

std::int64_t integer_at(SQLite::Statement& row, int index) {
    const auto column = row.getColumn(index);
    if (!column.isInteger()) wrong_type(row, index, "an integer");
    return column.getInt64();
}

std::int32_t int32_at(SQLite::Statement& row, int index) {
    const auto value = integer_at(row, index);
    // Compared in 64 bits before the cast: 2147483648 is refused here instead of turning into
    // -2147483648.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        refuse(row, index, fmt::format("holds {}, out of the signed 32-bit range", value));
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> optional_int32_at(SQLite::Statement& row, int index) {
    // Only NULL means absent; a value of a wrong type still throws.
    if (row.isColumnNull(index)) return std::nullopt;
    return int32_at(row, index);
}

double real_at(SQLite::Statement& row, int index) {
    const auto column = row.getColumn(index);
    if (column.isFloat()) return column.getDouble();
    // Integers beyond 2^53 may be rounded, as a double cannot hold each of them.
    if (column.isInteger()) return static_cast<double>(column.getInt64());
    wrong_type(row, index, "a real");
}

}  // namespace brix::db
