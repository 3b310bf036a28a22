// What the alerts remember between requests: the alerts active now and the ones cleared lately.
// One instance for the process, shared by the HTTP workers; mutex_ guards both collections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace brix::alerts {

struct AlertEvent {
    std::string code;
    std::string severity;
    std::string message;
    std::int64_t first_seen_unix = 0;
    std::int64_t last_seen_unix = 0;
    std::optional<std::int64_t> cleared_unix;
};

class AlertHistory {
public:
    // Cleared events kept, newest first; the next one pushes out the oldest.
    static constexpr std::size_t kHistoryCapacity = 100;

    AlertHistory();

private:
    mutable std::mutex mutex_;  // guards active_ and history_
    std::unordered_map<std::string, AlertEvent> active_;
    std::deque<AlertEvent> history_;
};

}  // namespace brix::alerts
