// What the alerts remember between requests: the alerts active now and the ones cleared lately.
// Only the alerts route observes; the history routes list and clear. One instance for the
// process, shared by the request handlers; mutex_ guards both collections and is held only for
// the in-memory work, never while anything else is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/array.hpp>

#include "platform/fixed_ring.hpp"

namespace brix::system {

struct AlertEvent {
    std::string code;
    std::string severity;
    std::string message;
    std::int64_t first_seen_unix = 0;
    std::int64_t last_seen_unix = 0;
    std::optional<std::int64_t> cleared_unix;  // nothing while the alert is active
};

class AlertHistory {
public:
    // Cleared events kept; the next one pushes out the oldest.
    static constexpr std::size_t kHistoryCapacity = 100;

    AlertHistory();

    // Takes the alerts just computed, at now_unix: codes that are gone move to the cleared
    // events, the others are refreshed or start. Elements that are not objects with a string
    // "code" count for nothing.
    void observe(const boost::json::array& alerts, std::int64_t now_unix);

    // Active and cleared events, most recently seen first; at equal times active ones first and
    // cleared ones newest first.
    std::vector<AlertEvent> list() const;

    void clear();

private:
    mutable std::mutex mutex_;  // guards active_ and cleared_
    std::unordered_map<std::string, AlertEvent> active_;
    platform::FixedRing<AlertEvent, kHistoryCapacity> cleared_;  // oldest first
};

}  // namespace brix::system
