// ArduPilot's flight-mode names: the custom_mode number of a HEARTBEAT read against the mode
// table of the vehicle's firmware, which the MAV_TYPE names. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace brix::telemetry::ardupilot {

// The mode's name, or "UNKNOWN" for a vehicle type without a table or a number past its table.
std::string_view mode_name(std::uint8_t mav_type, std::uint32_t custom_mode);

}  // namespace brix::telemetry::ardupilot
