/*
 * Turns a vehicle type and a mode number into a name in two steps: the type picks one of three
 * fixed arrays, then the number indexes straight into it. A gap inside an array and a miss in
 * either step come out as the same kUnknown text. The returned views point at string literals, so
 * they stay valid for the whole run.
 */
#include "services/telemetry/views/ardupilot_modes.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace brix::telemetry::ardupilot {
namespace {

constexpr std::string_view kUnknown = "UNKNOWN";

// Indexed by custom_mode.
constexpr std::array<std::string_view, 26> kPlaneModes{
    "MANUAL",       "CIRCLE",           "STABILIZE", "TRAINING", "ACRO",   "FBWA",    "FBWB",       "CRUISE",
    "AUTOTUNE",     kUnknown,           "AUTO",      "RTL",      "LOITER", "TAKEOFF", "AVOID_ADSB", "GUIDED",
    "INITIALISING", "QSTABILIZE",       "QHOVER",    "QLOITER",  "QLAND",  "QRTL",    "QAUTOTUNE",  "QACRO",
    "THERMAL",      "LOITER_ALT_QLAND",
};
// Position is the mode number here too, so a gap has to keep its kUnknown: without the one at 8,
// LAND would move from 9 to 8.
constexpr std::array<std::string_view, 22> kCopterModes{
    "STABILIZE", "ACRO",  "ALT_HOLD", "AUTO",       "GUIDED",       "LOITER",    "RTL",  "CIRCLE",
    kUnknown,    "LAND",  kUnknown,   "DRIFT",      kUnknown,       "SPORT",     "FLIP", "AUTOTUNE",
    "POSHOLD",   "BRAKE", "THROW",    "AVOID_ADSB", "GUIDED_NOGPS", "SMART_RTL",
};
constexpr std::array<std::string_view, 17> kRoverModes{
    "MANUAL", "ACRO", kUnknown, "STEERING",  "HOLD",   "LOITER", "FOLLOW", "SIMPLE",       kUnknown,
    kUnknown, "AUTO", "RTL",    "SMART_RTL", kUnknown, kUnknown, "GUIDED", "INITIALISING",
};

// MAV_TYPE values of the vehicles each firmware flies.
constexpr std::array<std::uint8_t, 6> kPlaneTypes{1, 19, 20, 21, 24, 25};
// Type 0 is read as a copter: mode 4 of type 0 gives GUIDED.
constexpr std::array<std::uint8_t, 7> kCopterTypes{0, 2, 3, 4, 13, 14, 15};
constexpr std::uint8_t kRoverType = 10;

template <std::size_t N>
bool contains(const std::array<std::uint8_t, N>& types, std::uint8_t type) {
    return std::ranges::find(types, type) != types.end();
}

std::span<const std::string_view> table_for(std::uint8_t mav_type) {
    if (contains(kPlaneTypes, mav_type)) return kPlaneModes;
    if (contains(kCopterTypes, mav_type)) return kCopterModes;
    if (mav_type == kRoverType) return kRoverModes;
    // An empty span has size 0, so no custom_mode passes the bound in mode_name.
    return {};
}

}  // namespace

std::string_view mode_name(std::uint8_t mav_type, std::uint32_t custom_mode) {
    const auto table = table_for(mav_type);
    // The bound is tested before the array is read: plane mode 25 is LOITER_ALT_QLAND, 26 is
    // UNKNOWN.
    return custom_mode < table.size() ? table[custom_mode] : kUnknown;
}

}  // namespace brix::telemetry::ardupilot
