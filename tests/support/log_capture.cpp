#include "support/log_capture.hpp"

#include <algorithm>
#include <thread>

#include "logger/process_log.hpp"

namespace brix::test {

LogCapture::LogCapture(std::string_view target)
    : logger_(log::target(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)),
      old_level_(logger_->level()) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::info);
}

LogCapture::~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
    logger_->set_level(old_level_);
}

std::vector<std::string> LogCapture::lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines)
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return lines;
}

bool LogCapture::wait_for(const std::function<bool(const std::string&)>& predicate,
                          std::chrono::seconds deadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
        if (std::ranges::any_of(lines(), predicate)) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace brix::test
