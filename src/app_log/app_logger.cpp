/*
 * Joins callers to the writer thread through one shared LogQueue. start gives the queue to a
 * LogWriter that runs on a worker thread and keeps another handle to it in the AppLogger, so log
 * and flush touch only the queue and never the thread. Shutdown takes the same path: the queue is
 * stopped first, and that is what lets the thread end.
 */
#include "app_log/app_logger.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app_log/log_writer.hpp"

namespace brix::app_log {
namespace {

// Seconds with up to nine decimals, trailing zeros dropped: "30.000183211s", "0.2s", "30s".
std::string format_seconds(std::chrono::nanoseconds elapsed) {
    const auto nanos = elapsed.count() < 0 ? 0 : elapsed.count();
    std::string text = fmt::format("{}.{:09}", nanos / 1'000'000'000, nanos % 1'000'000'000);
    while (text.back() == '0') text.pop_back();
    // The point is last only for whole seconds: 30 s goes from "30.000000000" to "30." and here to
    // "30". It also ends the loop above before that loop can eat the zero of 30.
    if (text.back() == '.') text.pop_back();
    return text + "s";
}

}  // namespace

std::expected<std::shared_ptr<AppLogger>, std::string> AppLogger::start(std::shared_ptr<Database> database,
                                                                        Options options) {
    auto queue = std::make_shared<LogQueue>();
    // The thread's function owns the LogWriter, and through it a share of the queue and the
    // database. It ignores the stop token, so only a stopped and emptied queue ends it. The clock
    // is handed on by reference and must outlive the thread.
    auto writer = platform::WorkerThread::start(
        "applogger", [writer = std::make_shared<LogWriter>(queue, std::move(database), *options.clock)](
                         std::stop_token) { writer->run(); });
    if (!writer) return std::unexpected(writer.error());
    return std::make_shared<AppLogger>(std::move(queue), std::move(*writer), options);
}

AppLogger::AppLogger(std::shared_ptr<LogQueue> queue, platform::WorkerThread writer, Options options)
    : queue_(std::move(queue)), writer_(std::move(writer)), options_(options) {}

AppLogger::~AppLogger() {
    // The writer ends when the queue stops, after storing what is queued.
    queue_->stop();
    writer_.stop();
}

void AppLogger::log(std::string_view level, std::string_view source, std::string_view message) {
    queue_->push(LogEntry::sanitized(level, source, message));
}

void AppLogger::flush() {
    if (auto timeout = queue_->wait_until_handled(options_.flush_limit)) {
        const auto line = fmt::format("applogger: flush timed out after {} (processed {}/{})\n",
                                      format_seconds(timeout->elapsed), timeout->processed, timeout->target);
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace brix::app_log
