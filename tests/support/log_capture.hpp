// Captures what one process-log target writes while the capture lives, at every level.
#pragma once

#include <chrono>
#include <functional>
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

    // "level message" lines, oldest first (levels as spdlog names them: info, warning, ...).
    std::vector<std::string> lines() const;
    // The same lines without their level.
    std::vector<std::string> messages() const;
    // How many lines contain the text.
    std::size_t count(std::string_view needle) const;
    // Waits until some line satisfies the predicate; false when none did within the deadline.
    bool wait_for(const std::function<bool(const std::string&)>& predicate,
                  std::chrono::seconds deadline = std::chrono::seconds(10)) const;

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::sink> sink_;
    spdlog::level::level_enum old_level_;
};

}  // namespace brix::test
