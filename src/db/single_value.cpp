#include "db/single_value.hpp"

#include <SQLiteCpp/Statement.h>

namespace brix::db {
namespace {

template <typename T, typename Read>
std::optional<T> single(SQLite::Database& db, const char* sql, Read read) {
    try {
        SQLite::Statement query(db, sql);
        if (!query.executeStep()) return std::nullopt;
        return read(query.getColumn(0));
    } catch (const SQLite::Exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::int64_t> single_integer(SQLite::Database& db, const char* sql) {
    return single<std::int64_t>(db, sql, [](const SQLite::Column& column) -> std::optional<std::int64_t> {
        if (!column.isInteger()) return std::nullopt;
        return column.getInt64();
    });
}

std::optional<std::string> single_text(SQLite::Database& db, const char* sql) {
    return single<std::string>(db, sql, [](const SQLite::Column& column) -> std::optional<std::string> {
        if (!column.isText()) return std::nullopt;
        return column.getString();
    });
}

}  // namespace brix::db
