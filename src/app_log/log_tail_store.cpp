/*
 * Reads the end of system_logs with one prepared statement; a SQLite exception at any step becomes
 * the error value, and rows read before it are discarded.
 */
#include "app_log/log_tail_store.hpp"

#include <SQLiteCpp/Statement.h>

namespace brix::app_log {

std::expected<std::vector<StoredLogLine>, std::string> newest_log_lines(SQLite::Database& db, std::size_t limit) {
    try {
        SQLite::Statement query(db,
                                "SELECT created_at, level, source, message FROM system_logs "
                                "ORDER BY created_at DESC, id DESC LIMIT ?1");
        // The limit must fit a signed 64-bit integer, since SQLite takes a negative LIMIT as no
        // limit at all.
        query.bind(1, static_cast<std::int64_t>(limit));
        std::vector<StoredLogLine> lines;
        while (query.executeStep()) {
            lines.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                             query.getColumn(2).getString(), query.getColumn(3).getString()});
        }
        return lines;
    } catch (const SQLite::Exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace brix::app_log
