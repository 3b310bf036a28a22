// The alerts of the board itself: under-voltage and throttling from the firmware's word, SD-card
// wear, CPU temperature, the root file system's free space, the data directory's where it is
// another file system, and a database that drew on its space reserve, appended in that order.
// Pure apart from the first-seen times of the throttling bits.
#pragma once

#include <boost/json/array.hpp>

#include "device/space_floors.hpp"
#include "services/system/alerts/alert.hpp"
#include "services/system/alerts/alert_snapshot.hpp"
#include "services/system/alerts/throttle_first_seen.hpp"

namespace brix::system {

// Below this the camera refuses to record: the recording's floor.
inline constexpr std::uint64_t kDiskCriticalBytes = device::space_floor(device::SpaceWriter::kRecording);
inline constexpr std::uint64_t kDiskLowBytes = 500 * kMiB;
// What a recording at the default 3 Mbps fills in a minute, roughly.
inline constexpr std::uint64_t kRecordingBytesPerMinute = 30 * kMiB;
inline constexpr float kCpuCriticalCelsius = 82.0f;
inline constexpr float kCpuHighCelsius = 75.0f;
inline constexpr unsigned kSdWearHighPct = 80;

void append_hardware_alerts(const AlertSnapshot& snapshot, ThrottleFirstSeen& first_seen, boost::json::array& alerts);

}  // namespace brix::system
