#include "app_log/log_writer.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace brix::app_log {

LogWriter::LogWriter(std::shared_ptr<LogQueue> queue, std::shared_ptr<Database> database, const Clock& clock)
    : queue_(std::move(queue)), database_(std::move(database)), steps_(clock) {}

// An idle writer looks for a step too, so that the retention pass finds the rows already moved.
bool LogWriter::run_once() {
    auto batch = queue_->take_batch(kMaxBatch, kBatchWait);
    if (!batch.entries.empty()) {
        store(batch.entries);
        queue_->mark_processed(batch.entries.size());
    } else if (const auto step = steps_.take_step(); step && first_row_id_) {
        restamp(*database_->lock(), *step);
    }
    return !batch.finished;
}

void LogWriter::run() {
    while (run_once()) {
    }
}

// The step is looked for under the lock, right before the inserts, so that no row is stored
// between the look and the inserts that the next look would wrongly move; the rows are stamped
// with the look's own reading of the wall clock.
void LogWriter::store(const std::vector<LogEntry>& batch) {
    auto db = database_->lock();
    if (const auto step = steps_.take_step(); step && first_row_id_) restamp(*db, *step);
    if (db->tryExec("BEGIN DEFERRED") == SQLITE_OK) {
        try {
            SQLite::Statement insert(*db,
                                     "INSERT INTO system_logs (level, source, message, created_at) VALUES (?1, ?2, "
                                     "?3, datetime(?4, 'unixepoch'))");
            insert.bind(4, sql_unix_time(steps_.last_look()));
            for (const auto& entry : batch) {
                // A row the table refuses (a level outside its CHECK, say) is skipped.
                try {
                    insert.bindNoCopy(1, entry.level);
                    insert.bindNoCopy(2, entry.source);
                    insert.bindNoCopy(3, entry.message);
                    if (insert.tryExecuteStep() == SQLITE_DONE && !first_row_id_)
                        first_row_id_ = db->getLastInsertRowid();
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
    // Newest by id, the order rows were written in: a stamp from an unset clock says nothing.
    if (batches_ % kTrimEveryBatches == 0) {
        db->tryExec(fmt::format(
            "DELETE FROM system_logs WHERE id NOT IN (SELECT id FROM system_logs ORDER BY id DESC LIMIT {})",
            kKeepRows));
    }
}

void LogWriter::restamp(SQLite::Database& db, std::chrono::milliseconds step) const {
    try {
        SQLite::Statement move(db, "UPDATE system_logs SET created_at = datetime(created_at, ?2) WHERE id >= ?1");
        move.bind(1, *first_row_id_);
        move.bind(2, sql_shift(step));
        move.exec();
    } catch (const SQLite::Exception&) {
        // The stamps stay as they were: storage failures are silent here.
    }
}

}  // namespace brix::app_log
