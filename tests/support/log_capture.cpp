#include "support/log_capture.hpp"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "logger/process_log.hpp"

namespace brix::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        messages_.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override {}

  private:
    std::vector<std::string> messages_;  // guarded by base_sink's mutex_
};

LogCapture::LogCapture(std::string_view target)
    : logger_(log::target(target)), sink_(std::make_shared<Sink>()), previous_level_(logger_->level()) {
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
    logger_->set_level(previous_level_);
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::messages() const {
    return sink_->messages();
}

std::size_t LogCapture::count(std::string_view text) const {
    const auto all = messages();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; }));
}

}  // namespace brix::test
