/*
 * Tracks alerts by code across observations: a code has at most one active event, which moves to
 * the ring of cleared ones when an observation lacks it. If the code comes back later it starts a
 * new event with a new first-seen time, so list() can show one code several times. Every public
 * method takes the same mutex for its work on the two collections.
 */
#include "services/system/alerts/alert_history.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <boost/json/value.hpp>

namespace brix::system {
namespace {

// The alert's code when it is an object with a string "code".
const boost::json::string* history_code_of(const boost::json::value& alert) {
    const auto* object = alert.if_object();
    if (!object) return nullptr;
    const auto* code = object->if_contains("code");
    return code ? code->if_string() : nullptr;
}

std::string history_text_member(const boost::json::object& alert, std::string_view key) {
    const auto* member = alert.if_contains(key);
    const auto* text = member ? member->if_string() : nullptr;
    return text ? std::string(*text) : std::string();
}

}  // namespace

// The cleared events sit in a ring of fixed room; the map's buckets are sized alike.
AlertHistory::AlertHistory() {
    active_.reserve(kHistoryCapacity);
}

void AlertHistory::observe(const boost::json::array& alerts, std::int64_t now_unix) {
    // The views point into the caller's array, which outlives this call, so the set can be built
    // before the lock without copying a code.
    std::unordered_set<std::string_view> present;
    for (const auto& alert : alerts) {
        if (const auto* code = history_code_of(alert)) present.emplace(*code);
    }

    std::lock_guard lock(mutex_);
    // Clear before recording, so one observation never both clears and restarts a code.
    for (auto it = active_.begin(); it != active_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        // The event is moved out first because erase() destroys it. Its last_seen_unix stays at
        // the last observation that had the code; only cleared_unix takes the present time.
        auto event = std::move(it->second);
        it = active_.erase(it);
        event.cleared_unix = now_unix;
        cleared_.push_back(std::move(event));
    }
    for (const auto& alert : alerts) {
        const auto* code = history_code_of(alert);
        if (!code) continue;
        // A code was found, so the alert is known to be an object, as get_object() requires.
        auto severity = history_text_member(alert.get_object(), "severity");
        auto message = history_text_member(alert.get_object(), "message");
        // A code listed twice in one observation finds its own entry the second time: the later
        // severity and message win, and first_seen_unix stays.
        const auto [entry, started] = active_.try_emplace(std::string(*code));
        auto& event = entry->second;
        if (started) {
            event.code = entry->first;
            event.first_seen_unix = now_unix;
        }
        event.severity = std::move(severity);
        event.message = std::move(message);
        event.last_seen_unix = now_unix;
    }
}

std::vector<AlertEvent> AlertHistory::list() const {
    std::lock_guard lock(mutex_);
    std::vector<AlertEvent> events;
    events.reserve(active_.size() + cleared_.size());
    for (const auto& [code, event] : active_) events.push_back(event);
    // Counts down from the newest: with three events, i is 2, 1, 0. Testing before the decrement
    // keeps the unsigned index from wrapping, also when the ring is empty.
    for (std::size_t i = cleared_.size(); i-- > 0;) events.push_back(cleared_[i]);
    // Stability keeps the order of the two loops above for equal times.
    std::ranges::stable_sort(events, std::ranges::greater{}, &AlertEvent::last_seen_unix);
    return events;
}

void AlertHistory::clear() {
    std::lock_guard lock(mutex_);
    active_.clear();
    cleared_.clear();
}

}  // namespace brix::system
