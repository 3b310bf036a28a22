/*
 * Shifts and deletes rows by their text stamps, with SQL built from the table's description and
 * the values bound. queue_stamp_move records a range of ids and a shift; move_stamps_batch works
 * through the oldest record piece by piece, and first_unmoved_row tells where the remaining work
 * begins. delete_aged_rows compares the stamps as text with a date 30 days back.
 */
#include "db/stamped_rows.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "clock/wall_clock_steps.hpp"

namespace brix::db {

std::string stamp_expression(const StampedTable& table, std::string_view parameter) {
    return fmt::format("strftime('{}', {}, 'unixepoch')", table.format, parameter);
}

// The shift takes the place of a strftime modifier, and the table's own format keeps the moved
// text comparable with the others.
std::string moved_stamp_expression(const StampedTable& table, std::string_view column, std::string_view parameter) {
    return fmt::format("strftime('{}', {}, {})", table.format, column, parameter);
}

void queue_stamp_move(SQLite::Database& db, const StampedTable& table, std::int64_t first_id, std::int64_t last_id,
                      std::chrono::milliseconds step) {
    if (last_id < first_id) return;
    SQLite::Statement queue(db,
                            "INSERT INTO stamp_moves (table_name, next_id, last_id, shift_ms) VALUES (?1, ?2, ?3, ?4)");
    queue.bind(1, std::string(table.table));
    queue.bind(2, first_id);
    queue.bind(3, last_id);
    queue.bind(4, static_cast<std::int64_t>(step.count()));
    queue.exec();
}

bool move_stamps_batch(SQLite::Database& db, const StampedTable& table, std::int64_t max_rows) {
    // The shifted rows and the record of progress commit together; apart, a stop between them
    // could shift the same rows twice. Leaving early rolls back.
    SQLite::Transaction transaction(db);
    SQLite::Statement oldest(db,
                             "SELECT id, next_id, last_id, shift_ms FROM stamp_moves WHERE table_name = ?1 ORDER BY id "
                             "LIMIT 1");
    oldest.bind(1, std::string(table.table));
    if (!oldest.executeStep()) return false;
    const auto move_id = oldest.getColumn(0).getInt64();
    const auto next_id = oldest.getColumn(1).getInt64();
    const auto last_id = oldest.getColumn(2).getInt64();
    const auto shift = sql_shift(std::chrono::milliseconds(oldest.getColumn(3).getInt64()));
    oldest.reset();
    // Both ends are inclusive, hence the minus one: next_id 101, last_id 250 and max_rows 100 give
    // 101 to 200, then 201 to 250. Gaps in the ids count towards max_rows.
    const auto end_id = std::min(last_id, next_id + max_rows - 1);

    SQLite::Statement rows(db, fmt::format("UPDATE {} SET {} = {} WHERE id >= ?1 AND id <= ?2", table.table,
                                           table.stamp, moved_stamp_expression(table, table.stamp, "?3")));
    rows.bind(1, next_id);
    rows.bind(2, end_id);
    rows.bind(3, shift);
    rows.exec();
    if (end_id >= last_id) {
        SQLite::Statement done(db, "DELETE FROM stamp_moves WHERE id = ?1");
        done.bind(1, move_id);
        done.exec();
    } else {
        SQLite::Statement advance(db, "UPDATE stamp_moves SET next_id = ?2 WHERE id = ?1");
        advance.bind(1, move_id);
        advance.bind(2, end_id + 1);
        advance.exec();
    }
    transaction.commit();
    // Asked again after the commit, because another move of this table may be waiting behind the
    // one just finished.
    return first_unmoved_row(db, table).has_value();
}

std::optional<std::int64_t> first_unmoved_row(SQLite::Database& db, const StampedTable& table) {
    SQLite::Statement first(db, "SELECT MIN(next_id) FROM stamp_moves WHERE table_name = ?1");
    first.bind(1, std::string(table.table));
    // MIN over no rows still yields one row, holding NULL, so the null test is what detects that
    // no move is left.
    if (!first.executeStep() || first.getColumn(0).isNull()) return std::nullopt;
    return first.getColumn(0).getInt64();
}

// The newest old row is found first: a subquery inside the delete would be read only once the
// delete had begun removing the rows it looks for.
int delete_aged_rows(SQLite::Database& db, const StampedTable& table, Clock::System now) {
    SQLite::Statement newest(db, fmt::format("SELECT COALESCE(MAX(id), 0) FROM {0} WHERE {1} >= ?1 AND {1} < "
                                             "datetime(?2, 'unixepoch', '-30 days')",
                                             table.table, table.stamp));
    newest.bind(1, kEarliestPlausibleSqlTime);
    newest.bind(2, sql_unix_time(now));
    // Stays 0 when no plausibly stamped row is old, and then the id test below spares rows with
    // positive ids.
    const auto newest_old = newest.executeStep() ? newest.getColumn(0).getInt64() : 0;
    SQLite::Statement remove(
        db, fmt::format("DELETE FROM {0} WHERE {1} < datetime(?3, 'unixepoch', '-30 days') AND ({1} >= ?1 OR id < ?2)",
                        table.table, table.stamp));
    remove.bind(1, kEarliestPlausibleSqlTime);
    remove.bind(2, newest_old);
    remove.bind(3, sql_unix_time(now));
    return remove.exec();
}

}  // namespace brix::db
