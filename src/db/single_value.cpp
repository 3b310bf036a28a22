/*
 * Runs a query for one value and folds a missing row, a value of another type and a database error
 * into an empty optional. The public overloads choose the kind of connection and a column reader;
 * single prepares the statement and catches SQLite's exception, first_value steps once, and the
 * reader checks the type.
 */
#include "db/single_value.hpp"

#include <SQLiteCpp/Statement.h>

namespace brix::db {
namespace {

// The type is tested first because SQLite converts on reading: the text '12' would come back as 12
// and NULL as 0.
std::optional<std::int64_t> integer_of(const SQLite::Column& column) {
    if (!column.isInteger()) return std::nullopt;
    return column.getInt64();
}

std::optional<std::string> text_of(const SQLite::Column& column) {
    if (!column.isText()) return std::nullopt;
    return column.getString();
}

template <typename Read>
auto first_value(SQLite::Statement& query, Read read) -> decltype(read(query.getColumn(0))) {
    if (!query.executeStep()) return std::nullopt;
    return read(query.getColumn(0));
}

template <typename Read>
auto single(SQLite::Database& db, const char* sql, Read read) -> decltype(read(std::declval<SQLite::Column>())) {
    // Preparing and stepping both throw, so the try covers both.
    try {
        SQLite::Statement query(db, sql);
        return first_value(query, read);
    } catch (const SQLite::Exception&) {
        return std::nullopt;
    }
}

template <typename Read>
auto single(ReadConnection& reader, const char* sql, Read read) -> decltype(read(std::declval<SQLite::Column>())) {
    try {
        auto query = reader.query(sql);
        return first_value(*query, read);
    } catch (const SQLite::Exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::int64_t> single_integer(SQLite::Database& db, const char* sql) {
    return single(db, sql, integer_of);
}
std::optional<std::string> single_text(SQLite::Database& db, const char* sql) {
    return single(db, sql, text_of);
}
std::optional<std::int64_t> single_integer(ReadConnection& reader, const char* sql) {
    return single(reader, sql, integer_of);
}
std::optional<std::string> single_text(ReadConnection& reader, const char* sql) {
    return single(reader, sql, text_of);
}

}  // namespace brix::db
