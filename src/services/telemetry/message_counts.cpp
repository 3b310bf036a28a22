/*
 * Counts received messages by id in a fixed set of atomic counters and reports them with their
 * names. A table gives each known id its slot, and ids outside it share the slot just past the
 * table's end.
 */
#include "services/telemetry/message_counts.hpp"

#include <algorithm>

namespace brix::telemetry {
namespace {

struct Counted {
    std::string_view name;
    std::uint32_t msg_id;
};

// In the order the counts are reported.
constexpr std::array<Counted, MessageCounts::kCounters - 1> kCounted{{
    {"heartbeat", 0},
    {"sys_status", 1},
    {"gps_raw_int", 24},
    {"gps_status", 25},
    {"raw_imu", 27},
    {"attitude", 30},
    {"global_position_int", 33},
    {"rc_channels", 65},
    {"vfr_hud", 74},
    {"radio_status", 109},
    {"battery_status", 147},
    {"statustext", 253},
}};

constexpr std::size_t kOther = kCounted.size();

}  // namespace

void MessageCounts::count(std::uint32_t msg_id) {
    const auto found = std::ranges::find(kCounted, msg_id, &Counted::msg_id);
    // For an unlisted id, find returns end(), whose index equals kOther, so no separate branch is
    // needed; id 24 lands in slot 2.
    counts_[static_cast<std::size_t>(found - kCounted.begin())].fetch_add(1, std::memory_order_relaxed);
}

MessageCounts::Snapshot MessageCounts::snapshot() const {
    Snapshot snapshot;
    for (std::size_t i = 0; i < kCounters; ++i) {
        snapshot[i] = {i == kOther ? std::string_view("other") : kCounted[i].name,
                       counts_[i].load(std::memory_order_relaxed)};
    }
    // Counters are loaded one by one, so counts made meanwhile may appear in some entries only.
    return snapshot;
}

}  // namespace brix::telemetry
