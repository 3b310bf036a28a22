/*
 * Reads the log table back as one space-joined string per row, ordered by id.
 */
#include "support/app_log_rows.hpp"

#include <SQLiteCpp/Statement.h>

namespace brix::test {

std::vector<std::string> app_log_rows(Database& database, app_log::AppLogger& logger) {
    // Flushing first lets the query see entries the logger still holds.
    logger.flush();
    std::vector<std::string> rows;
    auto db = database.lock();
    SQLite::Statement q(*db, "SELECT level || ' ' || source || ' ' || message FROM system_logs ORDER BY id");
    while (q.executeStep()) rows.push_back(q.getColumn(0).getString());
    return rows;
}

}  // namespace brix::test
