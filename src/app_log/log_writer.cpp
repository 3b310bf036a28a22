#include "app_log/log_writer.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace brix::app_log {

LogWriter::LogWriter(std::shared_ptr<LogQueue> queue, std::shared_ptr<Database> database)
    : queue_(std::move(queue)), database_(std::move(database)) {}

bool LogWriter::run_once() {
    auto batch = queue_->take_batch(kMaxBatch, kBatchWait);
    if (!batch.entries.empty()) {
        store(batch.entries);
        queue_->mark_processed(batch.entries.size());
    }
    return !batch.finished;
}

void LogWriter::run() {
    while (run_once()) {
    }
}

void LogWriter::store(const std::vector<LogEntry>& batch) {
    auto db = database_->lock();
    if (db->tryExec("BEGIN DEFERRED") == SQLITE_OK) {
        try {
            SQLite::Statement insert(*db, "INSERT INTO system_logs (level, source, message) VALUES (?1, ?2, ?3)");
            for (const auto& entry : batch) {
                // A row the table refuses (a level outside its CHECK, say) is skipped.
                try {
                    insert.bindNoCopy(1, entry.level);
                    insert.bindNoCopy(2, entry.source);
                    insert.bindNoCopy(3, entry.message);
                    insert.tryExecuteStep();
                } catch (const SQLite::Exception&) {
                }
                insert.tryReset();
            }
        } catch (const SQLite::Exception&) {
            // The insert could not be prepared: every row of the batch is skipped.
        }
        if (db->tryExec("COMMIT") != SQLITE_OK) db->tryExec("ROLLBACK");
    }
    ++batches_;
    if (batches_ % kTrimEveryBatches == 0) {
        db->tryExec(
            fmt::format("DELETE FROM system_logs WHERE id NOT IN (SELECT id FROM system_logs ORDER BY "
                        "created_at DESC, id DESC LIMIT {})",
                        kKeepRows));
    }
}

}  // namespace brix::app_log
