#include "db/aged_rows.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "clock/wall_clock_steps.hpp"

namespace brix::db {

// The newest old row is found first: a subquery inside the delete would be read only once the
// delete had begun removing the rows it looks for.
int delete_aged_rows(SQLite::Database& db, std::string_view table, std::string_view stamp, Clock::System now) {
    SQLite::Statement newest(db, fmt::format("SELECT COALESCE(MAX(id), 0) FROM {0} WHERE {1} >= ?1 AND {1} < "
                                             "datetime(?2, 'unixepoch', '-30 days')",
                                             table, stamp));
    newest.bind(1, kEarliestPlausibleSqlTime);
    newest.bind(2, sql_unix_time(now));
    const auto newest_old = newest.executeStep() ? newest.getColumn(0).getInt64() : 0;
    SQLite::Statement remove(
        db, fmt::format("DELETE FROM {0} WHERE {1} < datetime(?3, 'unixepoch', '-30 days') AND ({1} >= ?1 OR id < ?2)",
                        table, stamp));
    remove.bind(1, kEarliestPlausibleSqlTime);
    remove.bind(2, newest_old);
    remove.bind(3, sql_unix_time(now));
    return remove.exec();
}

}  // namespace brix::db
