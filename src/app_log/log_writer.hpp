// The body of the `applogger` thread: moves queued application-log lines into system_logs,
// one transaction per batch, and every so often trims the table to its newest rows.
// Storage failures are silent by design: a lost batch still counts as handled, so a flush never
// waits for it. Used from the writer thread only (tests drive run_once directly).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app_log/log_queue.hpp"
#include "db/database.hpp"

namespace brix::app_log {

class LogWriter {
public:
    static constexpr std::size_t kMaxBatch = 500;
    static constexpr std::chrono::milliseconds kBatchWait{100};
    static constexpr std::uint64_t kTrimEveryBatches = 100;
    static constexpr int kKeepRows = 5000;

    LogWriter(std::shared_ptr<LogQueue> queue, std::shared_ptr<Database> database);

    // Waits briefly for lines, stores one batch; false once the queue was stopped and is empty.
    bool run_once();
    // Repeats run_once until it returns false.
    void run();

private:
    void store(const std::vector<LogEntry>& batch);

    std::shared_ptr<LogQueue> queue_;
    std::shared_ptr<Database> database_;
    std::uint64_t batches_ = 0;  // non-empty batches, failed ones included
};

}  // namespace brix::app_log
