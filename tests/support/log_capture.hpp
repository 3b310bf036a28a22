// Collects the messages one process-log target writes during a test, at every level, and puts
// the target back as it was afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace brix::test {

class LogCapture {
  public:
    explicit LogCapture(std::string_view target);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages so far (without time, level or target), oldest first.
    std::vector<std::string> messages() const;
    // How many messages contain text.
    std::size_t count(std::string_view text) const;

  private:
    class Sink;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Sink> sink_;
    spdlog::level::level_enum previous_level_;
};

}  // namespace brix::test
