/*
 * Attaches an in-memory ring sink to a live spdlog logger and opens it to trace level, then undoes
 * both on destruction. The query methods work on a fresh copy of the formatted lines, so a result
 * does not change as logging goes on.
 */
#include "support/log_capture.hpp"

#include <algorithm>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "logger/process_log.hpp"

namespace brix::test {

LogCapture::LogCapture(std::string_view target)
    : logger_(log::target(target)),
      sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10000)),
      old_level_(logger_->level()) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(old_level_);
}

std::vector<std::string> LogCapture::lines() const {
    auto lines = std::static_pointer_cast<spdlog::sinks::ringbuffer_sink_mt>(sink_)->last_formatted();
    // The pattern ends each line with the platform's line break; callers compare the text alone.
    for (auto& line : lines) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
}

std::vector<std::string> LogCapture::messages() const {
    auto all = lines();
    // The level has no space in it, so "info disk full: 3" becomes "disk full: 3". With no space
    // at all, npos + 1 wraps to 0 and nothing is erased.
    for (auto& line : all) line.erase(0, line.find(' ') + 1);
    return all;
}

std::size_t LogCapture::count(std::string_view needle) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

bool LogCapture::wait_for(const std::function<bool(const std::string&)>& predicate,
                          std::chrono::seconds deadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
        // The lines are checked before the clock, so even a zero deadline gets one look.
        if (std::ranges::any_of(lines(), predicate)) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace brix::test
