// One application-log line as it is queued: level, source tag and message, already cleaned of
// control characters and cut to their limits, so the queue's memory stays bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brix::app_log {

struct LogEntry {
    std::string level;
    std::string source;
    std::string message;

    // Cleans and cuts the three texts: level and source lose every control character and keep at
    // most kMaxTagBytes; the message keeps tab and line feed, and past kMaxMessageBytes is cut and
    // marked with text::kTruncatedMarker. Cuts fall on character boundaries; invalid UTF-8 is repaired.
    static LogEntry sanitized(std::string_view level, std::string_view source, std::string_view message);
};

inline constexpr std::size_t kMaxTagBytes = 64;
inline constexpr std::size_t kMaxMessageBytes = 4096;

}  // namespace brix::app_log
