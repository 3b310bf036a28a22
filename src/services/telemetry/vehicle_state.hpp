// What the telemetry service knows of the vehicle and its flight controller: plain records,
// each held in its own cell of TelemetryCells (which says who writes and reads each, and the
// lock order). Instants are of the steady clock; *_unix_s are whole Unix seconds, 0 = never.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "clock/clock.hpp"
#include "platform/fixed_ring.hpp"
#include "services/telemetry/mavlink/messages.hpp"

namespace brix::telemetry {

// The vehicle's live state as the flight controller last reported it.
struct VehiclePosition {
    std::string flight_mode;  // empty until the first flight-controller HEARTBEAT
    double lat = 0;           // degrees
    double lon = 0;
    float alt = 0;          // metres above mean sea level
    float heading = 0;      // degrees
    float groundspeed = 0;  // metres per second
    float airspeed = 0;
    float battery_voltage = 0;  // volts
    float pitch = 0;            // degrees
    float roll = 0;
    float yaw = 0;
    bool armed = false;
    std::uint8_t satellites = 0;
    std::uint8_t fix_type = 0;           // MAVLink GPS fix type
    std::uint8_t battery_remaining = 0;  // percent
};

// What is known about the flight controller itself.
struct FcLinkState {
    static constexpr std::size_t kHeartbeatIntervals = 16;

    // Milliseconds between the last accepted heartbeats, oldest first (saturating).
    platform::FixedRing<std::uint32_t, kHeartbeatIntervals> heartbeat_intervals_ms;
    std::optional<Clock::Steady> last_heartbeat_at;
    std::optional<Clock::Steady> version_requested_at;  // last AUTOPILOT_VERSION request
    std::optional<Clock::Steady> version_received_at;
    std::uint32_t last_heartbeat_interval_ms = 0;
    bool seen_heartbeat = false;
    std::uint8_t autopilot = 0;     // MAV_AUTOPILOT of the last accepted heartbeat
    std::uint8_t vehicle_type = 0;  // MAV_TYPE of the same
    std::uint8_t fw_major = 0;
    std::uint8_t fw_minor = 0;
    std::uint8_t fw_patch = 0;
    // The latched flight-controller ids; 0 until the first accepted heartbeat.
    std::uint8_t observed_sys_id = 0;
    std::uint8_t observed_comp_id = 0;

    // Whether a frame from this system may come from the flight controller: any system until a
    // heartbeat has latched one, then only that one.
    bool accepts_sysid(std::uint8_t sys_id) const {
        return !seen_heartbeat || observed_sys_id == 0 || (sys_id == observed_sys_id && observed_comp_id == 1);
    }
};

// Arming history since the last start, and the home marker.
struct ArmStats {
    std::optional<bool> armed;  // none until the first flight-controller heartbeat
    std::optional<Clock::Steady> armed_since;
    std::uint64_t total_armed_s = 0;  // saturating
    std::uint32_t arm_count = 0;      // saturating
    std::optional<std::uint64_t> last_arm_unix_s;
    std::optional<std::uint64_t> last_disarm_unix_s;
    std::optional<double> home_lat;  // degrees
    std::optional<double> home_lon;
};

// The armed flag and a transition counter, readable without a lock by the camera's
// auto-record loop: a changed counter means the vehicle armed or disarmed since the last look.
struct ArmState {
    std::atomic<std::uint64_t> arm_changes{0};
    std::atomic<bool> armed{false};
};

// The last RADIO_STATUS as received.
struct RadioStatus {
    mavlink::RadioStatus message;
    std::optional<Clock::Steady> received_at;  // none: nothing received yet
};

}  // namespace brix::telemetry
