// The application log: short lines (level, source tag, message) that operators read, kept in
// system_logs. log() only queues; the `applogger` thread stores the lines in batches.
// Shared as std::shared_ptr and usable from any thread; destroying the last handle stops the
// writer after it has stored what is queued, and waits for it. A failure of the writer ends the
// process: a server that cannot keep its log is restarted.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app_log/log_queue.hpp"
#include "clock/clock.hpp"
#include "db/database.hpp"
#include "platform/worker_thread.hpp"

namespace brix::app_log {

class AppLogger {
public:
    struct Options {
        // How long flush waits for the writer before it gives up with a line on standard error.
        std::chrono::nanoseconds flush_limit = std::chrono::seconds(30);
        // Its wall-clock steps move the rows this process stored before them.
        const Clock* clock = &system_clock();
    };

    // Starts the writer thread; the error is the system's reason when it cannot be started.
    static std::expected<std::shared_ptr<AppLogger>, std::string> start(std::shared_ptr<Database> database,
                                                                        Options options);
    static std::expected<std::shared_ptr<AppLogger>, std::string> start(std::shared_ptr<Database> database) {
        return start(std::move(database), Options{});
    }

    AppLogger(std::shared_ptr<LogQueue> queue, platform::WorkerThread writer, Options options);
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    // Cleans and queues one line; never waits for the database. Levels are "info", "warn", "error".
    void log(std::string_view level, std::string_view source, std::string_view message);

    // Waits until every line queued before the call has been handled, for at most the flush limit.
    void flush();

    LogQueue::Counters counters() const { return queue_->counters(); }

private:
    std::shared_ptr<LogQueue> queue_;
    platform::WorkerThread writer_;
    Options options_;
};

}  // namespace brix::app_log
