// Collects the process-log lines of one target while a test runs, with the target's level
// lowered to info so access-log lines show; puts the level back afterwards. The logger's sink
// list is not guarded, so create the capture before any server that logs to it and let it go
// after the server has stopped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace brix::test {

class LogCapture {
public:
    explicit LogCapture(std::string_view target);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Each line as "level message".
    std::vector<std::string> lines() const;
    // Waits until some line satisfies the predicate; false when none did within the deadline.
    bool wait_for(const std::function<bool(const std::string&)>& predicate,
                  std::chrono::seconds deadline = std::chrono::seconds(10)) const;

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    spdlog::level::level_enum old_level_;
};

}  // namespace brix::test
