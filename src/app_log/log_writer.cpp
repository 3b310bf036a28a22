#include "app_log/log_writer.hpp"

#include <sqlite3.h>

#include <thread>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "clock/rfc3339.hpp"
#include "db/stamped_rows.hpp"

namespace brix::app_log {
namespace {

constexpr std::int64_t kRestampBatchRows = 2000;

}  // namespace

LogWriter::LogWriter(std::shared_ptr<LogQueue> queue, std::shared_ptr<Database> database, const Clock& clock)
    : queue_(std::move(queue)), database_(std::move(database)), clock_(clock), steps_(clock) {}

// An idle writer looks for a step too, so that the retention pass finds the rows already moved,
// and writes what it holds once the retry is due.
bool LogWriter::run_once() {
    auto batch = queue_->take_batch(kMaxBatch, kBatchWait);
    const auto taken = batch.entries.size();
    if (taken > 0 || !unwritten_.empty()) {
        store(std::move(batch.entries));
    } else {
        if (const auto step = steps_.take_step()) note_step(*database_->lock(), *step);
        move_stamps();
    }
    if (taken > 0) queue_->mark_processed(taken);
    return !batch.finished;
}

void LogWriter::run() {
    while (run_once()) {
    }
}

// The step is looked for under the lock, right before the inserts, so that no row is stored
// between the look and the inserts that the next look would wrongly move; the lines are stamped
// with the look's own reading of the wall clock.
void LogWriter::store(std::vector<LogEntry> batch) {
    {
        auto db = database_->lock();
        if (const auto step = steps_.take_step()) note_step(*db, *step);
        for (auto& entry : batch) keep(std::move(entry), steps_.last_look());
        const bool retry_due = !failed_at_ || clock_.steady_now() - *failed_at_ >= kRetryEvery;
        if (!unwritten_.empty() && retry_due) {
            if (write_unwritten(*db)) {
                unwritten_.clear();
                lost_.reset();
                failed_at_.reset();
            } else {
                failed_at_ = clock_.steady_now();
            }
        }
        if (!batch.empty()) ++batches_;
        // Newest by id, the order rows were written in: a stamp from an unset clock says nothing.
        if (!batch.empty() && batches_ % kTrimEveryBatches == 0) {
            db->tryExec(fmt::format(
                "DELETE FROM system_logs WHERE id NOT IN (SELECT id FROM system_logs ORDER BY id DESC LIMIT {})",
                kKeepRows));
        }
    }
    move_stamps();
}

// Storage failures are silent here: the stamps stay as they were.
void LogWriter::note_step(SQLite::Database& db, std::chrono::milliseconds step) {
    for (auto& line : unwritten_) line.stamp += step;
    if (lost_) {
        lost_->first += step;
        lost_->last += step;
    }
    if (!first_row_id_) return;
    try {
        db::queue_stamp_move(db, db::kAppLog, *first_row_id_, last_row_id_, step);
        moves_pending_ = true;
    } catch (const SQLite::Exception&) {
    }
}

void LogWriter::keep(LogEntry entry, Clock::System stamp) {
    if (unwritten_.size() == kMaxUnwritten) {
        const auto dropped = unwritten_.front().stamp;
        unwritten_.pop_front();
        if (!lost_) lost_ = Loss{.count = 0, .first = dropped, .last = dropped};
        ++lost_->count;
        lost_->last = dropped;
    }
    unwritten_.push_back({std::move(entry), stamp});
}

bool LogWriter::write_unwritten(SQLite::Database& db) {
    if (db.tryExec("BEGIN DEFERRED") != SQLITE_OK) return false;
    auto first_id = first_row_id_;
    auto last_id = last_row_id_;
    bool whole = true;
    try {
        SQLite::Statement insert(db, fmt::format("INSERT INTO system_logs (level, source, message, created_at) VALUES "
                                                 "(?1, ?2, ?3, {})",
                                                 db::stamp_expression(db::kAppLog, "?4")));
        // A row the table refuses (a level outside its CHECK, say) is skipped; any other failure
        // (a full card) leaves every line for the next try.
        const auto store_row = [&](const LogEntry& entry, Clock::System stamp) {
            insert.bindNoCopy(1, entry.level);
            insert.bindNoCopy(2, entry.source);
            insert.bindNoCopy(3, entry.message);
            insert.bind(4, sql_unix_time(stamp));
            const int result = insert.tryExecuteStep();
            insert.tryReset();
            if (result == SQLITE_DONE) {
                last_id = db.getLastInsertRowid();
                if (!first_id) first_id = last_id;
            }
            return result == SQLITE_DONE || (result & 0xff) == SQLITE_CONSTRAINT;
        };
        if (lost_) {
            whole = store_row(
                {"warn", "logger",
                 fmt::format("{} log entries lost while the database could not store them, queued "
                             "from {} to {}",
                             lost_->count, format_rfc3339_utc(lost_->first), format_rfc3339_utc(lost_->last))},
                lost_->last);
        }
        for (auto line = unwritten_.begin(); whole && line != unwritten_.end(); ++line)
            whole = store_row(line->entry, line->stamp);
    } catch (const SQLite::Exception&) {
        whole = false;
    }
    if (whole && db.tryExec("COMMIT") == SQLITE_OK) {
        first_row_id_ = first_id;
        last_row_id_ = last_id;
        return true;
    }
    db.tryExec("ROLLBACK");
    return false;
}

// Each batch takes the lock for itself and gives it up, so a move never holds the database long.
void LogWriter::move_stamps() {
    if (!moves_pending_) return;
    try {
        while (db::move_stamps_batch(*database_->lock(), db::kAppLog, kRestampBatchRows)) std::this_thread::yield();
        moves_pending_ = false;
    } catch (const SQLite::Exception&) {
        // Tried again after the next batch.
    }
}

}  // namespace brix::app_log
