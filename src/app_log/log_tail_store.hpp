// The newest application-log lines, read back from system_logs. Call with the shared connection
// locked; runs one statement on it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace brix::app_log {

struct StoredLogLine {
    std::string created_at;  // as stored
    std::string level;
    std::string source;
    std::string message;
};

// At most `limit` rows, newest first (rows of the same second by id, newest first), each column
// read as text. A database failure is its message.
std::expected<std::vector<StoredLogLine>, std::string> newest_log_lines(SQLite::Database& db, std::size_t limit);

}  // namespace brix::app_log
