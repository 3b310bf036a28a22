#include "support/log_capture.hpp"

#include <algorithm>

#include "logger/process_log.hpp"

namespace brix::test {

LogCapture::LogCapture(std::string_view target)
    : logger_(log::target(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024)) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
    auto lines = sink_->last_formatted();
    // The pattern ends each line with the platform's line break.
    for (auto& line : lines) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
    }
    return lines;
}

}  // namespace brix::test
