/*
 * Tallies frames in a fixed array of relaxed atomics whose slots line up with a table of names and
 * ids. Counting searches the table and a snapshot walks it, so a row's position is both its
 * storage index and its place in the report.
 */
#include "services/telemetry/link/message_counts.hpp"

#include <algorithm>

#include "services/telemetry/mavlink/crc_extra.hpp"

namespace brix::telemetry {
namespace {

// A new row needs MessageCounts::kCounters raised by one as well, because the table's size is
// derived from it.
struct Counted {
    std::string_view name;
    std::uint32_t msg_id;
};

// In the order the counts are reported.
constexpr std::array<Counted, MessageCounts::kCounters - 1> kCounted{{
    {"heartbeat", mavlink::msg_id::kHeartbeat},
    {"sys_status", mavlink::msg_id::kSysStatus},
    {"gps_raw_int", mavlink::msg_id::kGpsRawInt},
    {"gps_status", mavlink::msg_id::kGpsStatus},
    {"raw_imu", mavlink::msg_id::kRawImu},
    {"attitude", mavlink::msg_id::kAttitude},
    {"global_position_int", mavlink::msg_id::kGlobalPositionInt},
    {"rc_channels", mavlink::msg_id::kRcChannels},
    {"vfr_hud", mavlink::msg_id::kVfrHud},
    {"radio_status", mavlink::msg_id::kRadioStatus},
    {"battery_status", mavlink::msg_id::kBatteryStatus},
    {"statustext", mavlink::msg_id::kStatusText},
}};

// The slot just past the named ones: index 12 for a table of 12 rows.
constexpr std::size_t kOther = kCounted.size();

}  // namespace

void MessageCounts::count(std::uint32_t msg_id) {
    // An id without a row yields end(), whose distance from begin() is 12, so it lands in kOther
    // without a branch.
    const auto found = std::ranges::find(kCounted, msg_id, &Counted::msg_id);
    counts_[static_cast<std::size_t>(found - kCounted.begin())].fetch_add(1, std::memory_order_relaxed);
}

MessageCounts::Snapshot MessageCounts::snapshot() const {
    Snapshot snapshot;
    for (std::size_t i = 0; i < kCounters; ++i) {
        snapshot[i] = {i == kOther ? std::string_view("other") : kCounted[i].name,
                       counts_[i].load(std::memory_order_relaxed)};
    }
    return snapshot;
}

}  // namespace brix::telemetry
