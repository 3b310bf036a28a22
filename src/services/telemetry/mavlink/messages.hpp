// Payload layouts of the messages the server reads or sends. Each received message holds only
// the fields the server uses, read at their wire offsets from the payload zero-filled to the
// message's full length; kLength is that full length (the base message, without extension
// fields). A decoder does not test the frame's message id: callers pick it by id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/telemetry/mavlink/crc_extra.hpp"
#include "services/telemetry/mavlink/mavlink_frame.hpp"

namespace brix::telemetry::mavlink {

// Received.

struct Heartbeat {
    static constexpr std::uint32_t kId = msg_id::kHeartbeat;
    static constexpr std::size_t kLength = 9;
    static constexpr std::uint8_t kArmedFlag = 0x80;  // in base_mode
    std::uint32_t custom_mode = 0;
    std::uint8_t type = 0;
    std::uint8_t autopilot = 0;
    std::uint8_t base_mode = 0;

    bool armed() const { return (base_mode & kArmedFlag) != 0; }
};

struct SysStatus {
    static constexpr std::uint32_t kId = msg_id::kSysStatus;
    static constexpr std::size_t kLength = 31;
    std::uint16_t voltage_battery = 0;  // millivolts
    std::int8_t battery_remaining = 0;  // percent, -1 unknown
};

struct GpsRawInt {
    static constexpr std::uint32_t kId = msg_id::kGpsRawInt;
    static constexpr std::size_t kLength = 30;
    std::int32_t lat = 0;   // degrees × 10^7
    std::int32_t lon = 0;   // degrees × 10^7
    std::int32_t alt = 0;   // millimetres
    std::uint16_t vel = 0;  // cm/s, 65535 unknown
    std::uint16_t cog = 0;  // centidegrees, 65535 unknown
    std::uint8_t fix_type = 0;
    std::uint8_t satellites_visible = 0;  // 255 unknown
};

struct GpsStatus {
    static constexpr std::uint32_t kId = msg_id::kGpsStatus;
    static constexpr std::size_t kLength = 101;
    std::uint8_t satellites_visible = 0;  // 255 unknown
};

struct Attitude {
    static constexpr std::uint32_t kId = msg_id::kAttitude;
    static constexpr std::size_t kLength = 28;
    float roll = 0;  // radians
    float pitch = 0;
    float yaw = 0;
};

struct GlobalPositionInt {
    static constexpr std::uint32_t kId = msg_id::kGlobalPositionInt;
    static constexpr std::size_t kLength = 28;
    std::int32_t lat = 0;   // degrees × 10^7
    std::int32_t lon = 0;   // degrees × 10^7
    std::int32_t alt = 0;   // millimetres above mean sea level
    std::int16_t vx = 0;    // cm/s
    std::int16_t vy = 0;    // cm/s
    std::uint16_t hdg = 0;  // centidegrees, 65535 unknown
};

struct VfrHud {
    static constexpr std::uint32_t kId = msg_id::kVfrHud;
    static constexpr std::size_t kLength = 20;
    float airspeed = 0;  // m/s
};

struct RadioStatus {
    static constexpr std::uint32_t kId = msg_id::kRadioStatus;
    static constexpr std::size_t kLength = 9;
    std::uint16_t rxerrors = 0;
    std::uint16_t fixed = 0;
    std::uint8_t rssi = 0;
    std::uint8_t remrssi = 0;
    std::uint8_t txbuf = 0;
    std::uint8_t noise = 0;
    std::uint8_t remnoise = 0;
};

struct LogEntry {
    static constexpr std::uint32_t kId = msg_id::kLogEntry;
    static constexpr std::size_t kLength = 14;
    std::uint32_t time_utc = 0;  // Unix seconds, 0 unknown
    std::uint32_t size = 0;      // bytes
    std::uint16_t id = 0;
    std::uint16_t num_logs = 0;
    std::uint16_t last_log_num = 0;
};

struct AutopilotVersion {
    static constexpr std::uint32_t kId = msg_id::kAutopilotVersion;
    static constexpr std::size_t kLength = 60;
    std::uint32_t flight_sw_version = 0;  // major in bits 24-31, minor 16-23, patch 8-15
};

struct StatusText {
    static constexpr std::uint32_t kId = msg_id::kStatusText;
    static constexpr std::size_t kLength = 51;
    static constexpr std::size_t kTextLength = 50;
    std::uint8_t severity = 0;
    std::string text;  // the raw bytes up to the first zero byte, at most 50
};

Heartbeat decode_heartbeat(const MavlinkFrame& frame);
SysStatus decode_sys_status(const MavlinkFrame& frame);
GpsRawInt decode_gps_raw_int(const MavlinkFrame& frame);
GpsStatus decode_gps_status(const MavlinkFrame& frame);
Attitude decode_attitude(const MavlinkFrame& frame);
GlobalPositionInt decode_global_position_int(const MavlinkFrame& frame);
VfrHud decode_vfr_hud(const MavlinkFrame& frame);
RadioStatus decode_radio_status(const MavlinkFrame& frame);
LogEntry decode_log_entry(const MavlinkFrame& frame);
AutopilotVersion decode_autopilot_version(const MavlinkFrame& frame);
StatusText decode_status_text(const MavlinkFrame& frame);

// Sent: each gives its whole payload; encode_frame cuts the trailing zeros.

struct CommandLong {
    static constexpr std::uint32_t kId = msg_id::kCommandLong;
    static constexpr std::size_t kLength = 33;
    std::array<float, 7> params{};
    std::uint16_t command = 0;
    std::uint8_t target_system = 0;
    std::uint8_t target_component = 0;
    std::uint8_t confirmation = 0;

    std::array<std::uint8_t, kLength> payload() const;
};

struct LogRequestList {
    static constexpr std::uint32_t kId = msg_id::kLogRequestList;
    static constexpr std::size_t kLength = 6;
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::uint8_t target_system = 0;
    std::uint8_t target_component = 0;

    std::array<std::uint8_t, kLength> payload() const;
};

struct LogRequestEnd {
    static constexpr std::uint32_t kId = msg_id::kLogRequestEnd;
    static constexpr std::size_t kLength = 2;
    std::uint8_t target_system = 0;
    std::uint8_t target_component = 0;

    std::array<std::uint8_t, kLength> payload() const;
};

}  // namespace brix::telemetry::mavlink
