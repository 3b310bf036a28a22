// The alerts of the live services and the boot scripts' markers: the telemetry link, the three
// marker files, the camera pipeline's supervisor, recordings and the satellite dish, appended
// in that order. Pure.
#pragma once

#include <cstdint>

#include <boost/json/array.hpp>

#include "services/system/alerts/alert.hpp"
#include "services/system/alerts/alert_snapshot.hpp"

namespace brix::system {

inline constexpr std::uint64_t kStaleDataSecs = 5;
inline constexpr std::uint64_t kStaleDataCriticalSecs = 30;
// Fewer frames than this say nothing about the link's error rate.
inline constexpr std::uint64_t kParseErrorMinFrames = 200;
inline constexpr double kParseErrorPct = 5.0;
inline constexpr double kParseErrorCriticalPct = 15.0;
inline constexpr std::uint32_t kSupervisorRestartsCritical = 3;  // more than this is critical
// Below this a recording risks a cut clip.
inline constexpr std::uint64_t kRecordingLowDiskBytes = 200 * kMiB;
// How long a stopped or cut recording is still told about.
inline constexpr std::int64_t kRecentStopSecs = 599;
inline constexpr std::uint64_t kDurationWarningSecs = 120;
// A dish status older than this no longer describes the dish.
inline constexpr std::uint64_t kDishStatusMaxAgeSecs = 60;

void append_service_alerts(const AlertSnapshot& snapshot, boost::json::array& alerts);

}  // namespace brix::system
