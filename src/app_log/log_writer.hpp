// The body of the `applogger` thread: moves queued application-log lines into system_logs,
// one transaction per batch, and every so often trims the table to its newest rows. A step of
// the wall clock moves the stamps of the rows this process stored before it, so that they keep
// their true times and ages.
// Storage failures are silent by design: a lost batch still counts as handled, so a flush never
// waits for it. Used from the writer thread only (tests drive run_once directly).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

    LogWriter(std::shared_ptr<LogQueue> queue, std::shared_ptr<Database> database, const Clock& clock = system_clock());

    // Waits briefly for lines, stores one batch; false once the queue was stopped and is empty.
    bool run_once();
    // Repeats run_once until it returns false.
    void run();

private:
    void store(const std::vector<LogEntry>& batch);
    void restamp(SQLite::Database& db, std::chrono::milliseconds step) const;

    std::shared_ptr<LogQueue> queue_;
    std::shared_ptr<Database> database_;
    std::uint64_t batches_ = 0;  // non-empty batches, failed ones included
    WallClockSteps steps_;
    std::optional<std::int64_t> first_row_id_;  // the first row this process stored
};

}  // namespace brix::app_log
