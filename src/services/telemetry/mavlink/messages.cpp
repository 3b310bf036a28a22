/*
 * Translates between MAVLink payload bytes and the message structs. The decoders copy single
 * fields out of the frame's fixed-size payload array at offsets checked at compile time, so they
 * need no run-time length test: a shortened frame simply yields zeros for its missing tail. In the
 * other direction, each payload() fills a zeroed array of the message's full length. Both
 * directions copy native bytes unswapped, which is why a little-endian machine is required.
 */
#include "services/telemetry/mavlink/messages.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace brix::telemetry::mavlink {
namespace {

// The wire is little-endian, and so are the machines the server runs on; a copy reads a field.
static_assert(std::endian::native == std::endian::little);

// A field of message M at its wire offset; the offset is checked against M's full length.
template <class M, class T, std::size_t Offset>
T field(const MavlinkFrame& frame) {
    // The first bound keeps the read inside the message, the second keeps the message inside the
    // 255-byte payload array; together they rule out an overrun whatever payload_len says.
    static_assert(Offset + sizeof(T) <= M::kLength && M::kLength <= kMaxPayload);
    T value;
    // Wire offsets need not suit T's alignment within the frame, so the bytes are copied rather
    // than read through a cast pointer.
    std::memcpy(&value, frame.payload.data() + Offset, sizeof(T));
    return value;
}

// T is deduced from the value, so the struct member's type decides how many bytes are written:
// widening a member would overwrite its neighbour on the wire.
template <class M, std::size_t Offset, class T>
void put(std::array<std::uint8_t, M::kLength>& payload, T value) {
    static_assert(Offset + sizeof(T) <= M::kLength);
    std::memcpy(payload.data() + Offset, &value, sizeof(T));
}

}  // namespace

Heartbeat decode_heartbeat(const MavlinkFrame& frame) {
    using M = Heartbeat;
    // A heartbeat cut to 6 bytes has no byte 6, so base_mode reads as 0 and armed() is false.
    return {.custom_mode = field<M, std::uint32_t, 0>(frame),
            .type = field<M, std::uint8_t, 4>(frame),
            .autopilot = field<M, std::uint8_t, 5>(frame),
            .base_mode = field<M, std::uint8_t, 6>(frame)};
}

SysStatus decode_sys_status(const MavlinkFrame& frame) {
    using M = SysStatus;
    // The signed type matters at offset 30: byte 0xFF must become -1, the unknown mark, and not
    // 255.
    return {.voltage_battery = field<M, std::uint16_t, 14>(frame),
            .battery_remaining = field<M, std::int8_t, 30>(frame)};
}

GpsRawInt decode_gps_raw_int(const MavlinkFrame& frame) {
    using M = GpsRawInt;
    // MAVLink puts wider fields first on the wire, so offsets follow size; lat starts at 8, behind
    // a 64-bit timestamp that is not read.
    return {.lat = field<M, std::int32_t, 8>(frame),
            .lon = field<M, std::int32_t, 12>(frame),
            .alt = field<M, std::int32_t, 16>(frame),
            .vel = field<M, std::uint16_t, 24>(frame),
            .cog = field<M, std::uint16_t, 26>(frame),
            .fix_type = field<M, std::uint8_t, 28>(frame),
            .satellites_visible = field<M, std::uint8_t, 29>(frame)};
}

GpsStatus decode_gps_status(const MavlinkFrame& frame) {
    return {.satellites_visible = field<GpsStatus, std::uint8_t, 0>(frame)};
}

Attitude decode_attitude(const MavlinkFrame& frame) {
    using M = Attitude;
    return {.roll = field<M, float, 4>(frame), .pitch = field<M, float, 8>(frame), .yaw = field<M, float, 12>(frame)};
}

GlobalPositionInt decode_global_position_int(const MavlinkFrame& frame) {
    using M = GlobalPositionInt;
    // The gaps at 16-19 and 24-25 are fields left unread; hdg at 26 ends exactly at the full
    // length of 28.
    return {.lat = field<M, std::int32_t, 4>(frame),
            .lon = field<M, std::int32_t, 8>(frame),
            .alt = field<M, std::int32_t, 12>(frame),
            .vx = field<M, std::int16_t, 20>(frame),
            .vy = field<M, std::int16_t, 22>(frame),
            .hdg = field<M, std::uint16_t, 26>(frame)};
}

VfrHud decode_vfr_hud(const MavlinkFrame& frame) {
    return {.airspeed = field<VfrHud, float, 0>(frame)};
}

RadioStatus decode_radio_status(const MavlinkFrame& frame) {
    using M = RadioStatus;
    return {.rxerrors = field<M, std::uint16_t, 0>(frame),
            .fixed = field<M, std::uint16_t, 2>(frame),
            .rssi = field<M, std::uint8_t, 4>(frame),
            .remrssi = field<M, std::uint8_t, 5>(frame),
            .txbuf = field<M, std::uint8_t, 6>(frame),
            .noise = field<M, std::uint8_t, 7>(frame),
            .remnoise = field<M, std::uint8_t, 8>(frame)};
}

LogEntry decode_log_entry(const MavlinkFrame& frame) {
    using M = LogEntry;
    return {.time_utc = field<M, std::uint32_t, 0>(frame),
            .size = field<M, std::uint32_t, 4>(frame),
            .id = field<M, std::uint16_t, 8>(frame),
            .num_logs = field<M, std::uint16_t, 10>(frame),
            .last_log_num = field<M, std::uint16_t, 12>(frame)};
}

AutopilotVersion decode_autopilot_version(const MavlinkFrame& frame) {
    // Wire bytes 00 06 05 04 from offset 16 give 0x04050600, which is major 4, minor 5, patch 6.
    return {.flight_sw_version = field<AutopilotVersion, std::uint32_t, 16>(frame)};
}

StatusText decode_status_text(const MavlinkFrame& frame) {
    static_assert(1 + StatusText::kTextLength == StatusText::kLength);
    const auto text = std::span(frame.payload).subspan(1, StatusText::kTextLength);
    // A text that fills all 50 bytes has no terminator; find then returns the end and the whole
    // span is taken. With payload_len 6, the zero fill stops the text after at most five bytes.
    return {.severity = field<StatusText, std::uint8_t, 0>(frame),
            .text = std::string(text.begin(), std::find(text.begin(), text.end(), 0))};
}

std::array<std::uint8_t, CommandLong::kLength> CommandLong::payload() const {
    using M = CommandLong;
    std::array<std::uint8_t, kLength> out{};
    std::memcpy(out.data(), params.data(), sizeof(params));
    // Seven 4-byte floats end at byte 28, where command begins; a change in the parameter count
    // would stop the build here.
    static_assert(sizeof(params) == 28);
    put<M, 28>(out, command);
    put<M, 30>(out, target_system);
    put<M, 31>(out, target_component);
    put<M, 32>(out, confirmation);
    return out;
}

std::array<std::uint8_t, LogRequestList::kLength> LogRequestList::payload() const {
    using M = LogRequestList;
    std::array<std::uint8_t, kLength> out{};
    put<M, 0>(out, start);
    put<M, 2>(out, end);
    put<M, 4>(out, target_system);
    put<M, 5>(out, target_component);
    return out;
}

std::array<std::uint8_t, LogRequestEnd::kLength> LogRequestEnd::payload() const {
    using M = LogRequestEnd;
    std::array<std::uint8_t, kLength> out{};
    put<M, 0>(out, target_system);
    put<M, 1>(out, target_component);
    return out;
}

}  // namespace brix::telemetry::mavlink
