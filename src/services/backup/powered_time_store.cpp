/*
 * Keeps a running count of seconds in the row with id 1, on a connection the caller supplies.
 * Counting begins with restart_powered_time, which creates the row; until then a read gives an
 * empty optional and an addition changes nothing. SQL errors come back as strings through
 * db::without_throwing.
 */
#include "services/backup/powered_time_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "db/statement_errors.hpp"

namespace brix::backup {

std::expected<std::optional<std::chrono::seconds>, std::string> powered_since_backup(SQLite::Database& db) {
    std::optional<std::chrono::seconds> powered;
    auto read = db::without_throwing([&] {
        SQLite::Statement query(db, "SELECT seconds FROM backup_powered_time WHERE id = 1");
        // No row leaves the optional empty, which is a different answer from a stored zero.
        if (query.executeStep()) powered = std::chrono::seconds(query.getColumn(0).getInt64());
    });
    if (!read) return std::unexpected(read.error());
    return powered;
}

std::expected<void, std::string> add_powered_time(SQLite::Database& db, std::chrono::seconds powered) {
    return db::without_throwing([&] {
        // SQLite does the sum within the one statement, so no separate read has to come before it.
        SQLite::Statement add(db, "UPDATE backup_powered_time SET seconds = seconds + ?1 WHERE id = 1");
        add.bind(1, static_cast<std::int64_t>(powered.count()));
        add.exec();
    });
}

std::expected<void, std::string> restart_powered_time(SQLite::Database& db) {
    return db::without_throwing([&] {
        // The upsert covers both cases: the first call inserts the row, later calls set it back to
        // zero.
        db.exec(
            "INSERT INTO backup_powered_time (id, seconds) VALUES (1, 0) ON CONFLICT(id) DO UPDATE SET seconds = 0");
    });
}

}  // namespace brix::backup
