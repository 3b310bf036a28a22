/*
 * Opens a database file through the program's own Database class and adds the two log tables with
 * their indexes. Each statement says IF NOT EXISTS, so a file that already has them can be opened
 * again with its rows kept.
 */
#include "support/log_tables.hpp"

#include <stdexcept>

#include "support/test_database.hpp"

namespace brix::test {

std::shared_ptr<Database> open_log_database(const std::filesystem::path& file) {
    auto database = Database::open(file, {.admin_password_hash = [] { return std::string(kAdminPasswordHash); }});
    // A failed open throws with the database's own message, so callers get a usable pointer or an
    // exception and need no check of their own.
    if (!database) throw std::runtime_error(database.error());
    (*database)->lock()->exec(R"sql(
        CREATE TABLE IF NOT EXISTS system_logs (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            level TEXT NOT NULL CHECK(level IN ('info', 'warn', 'error')),
            source TEXT NOT NULL,
            message TEXT NOT NULL,
            created_at TEXT NOT NULL DEFAULT (datetime('now')));
        CREATE INDEX IF NOT EXISTS idx_system_logs_created_at ON system_logs(created_at DESC);
        CREATE INDEX IF NOT EXISTS idx_system_logs_level ON system_logs(level);
        CREATE TABLE IF NOT EXISTS audit_log (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            ts TEXT NOT NULL,
            actor TEXT NOT NULL,
            action TEXT NOT NULL,
            target TEXT,
            ip TEXT);
        CREATE INDEX IF NOT EXISTS audit_log_ts_idx ON audit_log(ts DESC);
    )sql");
    return *database;
}

}  // namespace brix::test
