// The body of the `applogger` thread: moves queued application-log lines into system_logs,
// one transaction per batch, and every so often trims the table to its newest rows. Each line is
// stamped with the writer's look at the wall clock when it takes it from the queue. A step of the
// wall clock moves the stamps of the rows this process stored before it (in short batches, as the
// track log's are, db/stamped_rows.hpp) and of the lines it holds unwritten.
//
// Lines a failed commit could not store (a full card) are kept, up to kMaxUnwritten, and written
// once the database takes them again, tried at most every kRetryEvery; when the bound forces a
// loss, the oldest go and one row written before the rest says how many were lost over which
// span. A taken line counts as handled at once, stored or not, so a flush never waits for a full
// card. Used from the writer thread only (tests drive run_once directly).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app_log/log_queue.hpp"
#include "clock/wall_clock_steps.hpp"
#include "db/database.hpp"

namespace brix::app_log {

class LogWriter {
public:
    static constexpr std::size_t kMaxBatch = 500;
    static constexpr std::chrono::milliseconds kBatchWait{100};
    static constexpr std::uint64_t kTrimEveryBatches = 100;
    static constexpr int kKeepRows = 5000;
    static constexpr std::size_t kMaxUnwritten = LogQueue::kCapacity;
    static constexpr std::chrono::seconds kRetryEvery{1};

    LogWriter(std::shared_ptr<LogQueue> queue, std::shared_ptr<Database> database, const Clock& clock = system_clock());

    // Waits briefly for lines, stores one batch; false once the queue was stopped and is empty.
    bool run_once();
    // Repeats run_once until it returns false.
    void run();

private:
    struct Unwritten {
        LogEntry entry;
        Clock::System stamp;
    };
    // Lines the bound pushed out.
    struct Loss {
        std::uint64_t count = 0;
        Clock::System first;
        Clock::System last;
    };

    void store(std::vector<LogEntry> batch);
    // A step seen: the rows stored before it are to move, and the lines held with them.
    void note_step(SQLite::Database& db, std::chrono::milliseconds step);
    void keep(LogEntry entry, Clock::System stamp);
    // Writes the loss row and the lines held, in one transaction; whether it committed.
    bool write_unwritten(SQLite::Database& db);
    void move_stamps();

    std::shared_ptr<LogQueue> queue_;
    std::shared_ptr<Database> database_;
    const Clock& clock_;
    std::uint64_t batches_ = 0;  // non-empty batches, failed ones included
    WallClockSteps steps_;
    std::optional<std::int64_t> first_row_id_;  // the first row this process stored
    std::int64_t last_row_id_ = 0;              // and the last
    bool moves_pending_ = true;                 // a move of stamps may be left (one of an earlier run)
    std::deque<Unwritten> unwritten_;
    std::optional<Loss> lost_;
    std::optional<Clock::Steady> failed_at_;  // the last failed write, while lines are held
};

}  // namespace brix::app_log
