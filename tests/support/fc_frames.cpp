/*
 * Builds MAVLink 2 frames and parses them back. Each message builder places its fields in a zeroed
 * Payload at their wire offsets and hands it to fc_frame, which trims it and adds the header and
 * checksum. Fields a builder does not set stay zero. parse_all and parse_one go the other way,
 * through the project's FrameParser.
 */
#include "support/fc_frames.hpp"

#include <stdexcept>

#include "services/telemetry/mavlink/checksum.hpp"
#include "services/telemetry/mavlink/crc_extra.hpp"
#include "services/telemetry/mavlink/frame_parser.hpp"

namespace brix::test {

namespace mav = telemetry::mavlink;

Bytes fc_frame(std::uint32_t msg_id, const Payload& payload, Sender sender, std::uint8_t sequence) {
    const auto& body = payload.bytes();
    // Trailing zeros are cut, but the first byte stays even when zero: nine zero bytes shrink to
    // one, and 5 0 7 0 0 shrinks to 5 0 7.
    std::size_t length = body.size();
    while (length > 1 && body[length - 1] == 0) --length;
    // The two zeros are the incompatibility and compatibility flags, so the frame is unsigned. The
    // message id takes three bytes, low byte first: 33 becomes 21 00 00 in hex.
    Bytes frame{mav::kStartV2,
                static_cast<std::uint8_t>(length),
                0,
                0,
                sequence,
                sender.sys,
                sender.comp,
                static_cast<std::uint8_t>(msg_id),
                static_cast<std::uint8_t>(msg_id >> 8),
                static_cast<std::uint8_t>(msg_id >> 16)};
    frame.insert(frame.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length));
    // CRC_EXTRA is mixed into the checksum but never sent, so an id missing from the receive table
    // cannot be framed and throws.
    const auto extra = mav::crc_extra_rx(msg_id);
    if (!extra) throw std::invalid_argument("no CRC_EXTRA for message " + std::to_string(msg_id));
    // The checksum leaves out the start byte and runs from the length byte to the end of the
    // payload. It is appended low byte first.
    const auto checksum = mav::frame_checksum(std::span(frame).subspan(1), *extra);
    frame.push_back(static_cast<std::uint8_t>(checksum));
    frame.push_back(static_cast<std::uint8_t>(checksum >> 8));
    return frame;
}

// The last byte, the protocol version, is 3, so trimming never shortens a heartbeat.
Bytes heartbeat(std::uint8_t type, std::uint8_t autopilot, std::uint8_t base_mode, std::uint32_t custom_mode,
                Sender sender) {
    return fc_frame(
        mav::msg_id::kHeartbeat,
        Payload(9).put(0, custom_mode).put(4, type).put(5, autopilot).put(6, base_mode).put(8, std::uint8_t{3}),
        sender);
}

// A latitude of 47.5 degrees is passed as 475000000.
Bytes gps_raw_int(std::int32_t lat, std::int32_t lon, std::int32_t alt, std::uint8_t fix, std::uint8_t satellites,
                  std::uint16_t vel, std::uint16_t cog, Sender sender) {
    return fc_frame(
        mav::msg_id::kGpsRawInt,
        Payload(30).put(8, lat).put(12, lon).put(16, alt).put(24, vel).put(26, cog).put(28, fix).put(29, satellites),
        sender);
}

Bytes global_position_int(std::int32_t lat, std::int32_t lon, std::int32_t alt, std::int16_t vx, std::int16_t vy,
                          std::uint16_t hdg, Sender sender) {
    return fc_frame(mav::msg_id::kGlobalPositionInt,
                    Payload(28).put(4, lat).put(8, lon).put(12, alt).put(20, vx).put(22, vy).put(26, hdg), sender);
}

Bytes vfr_hud(float airspeed, Sender sender) {
    return fc_frame(mav::msg_id::kVfrHud, Payload(20).put(0, airspeed).put(4, 3.0F), sender);
}

Bytes sys_status(std::uint16_t millivolts, std::int8_t remaining, Sender sender) {
    return fc_frame(mav::msg_id::kSysStatus, Payload(31).put(14, millivolts).put(30, remaining), sender);
}

Bytes autopilot_version(std::uint8_t major, std::uint8_t minor, std::uint8_t patch, Sender sender) {
    // Version 4.5.1 packs to 0x04050100; the low byte stays zero.
    const std::uint32_t version =
        (std::uint32_t{major} << 24) | (std::uint32_t{minor} << 16) | (std::uint32_t{patch} << 8);
    // flight_sw_version follows the 64-bit capabilities and uid fields.
    return fc_frame(mav::msg_id::kAutopilotVersion, Payload(60).put(8 + 8, version), sender);
}

Bytes status_text(std::string_view text, std::uint8_t severity, Sender sender) {
    Payload payload(51);
    payload.put(0, severity);
    // A text of 50 bytes or more fills the field with no terminating zero. A shorter one ends in
    // zeros that fc_frame trims, so "hi" travels as three bytes with the severity.
    for (std::size_t i = 0; i < text.size() && i < 50; ++i) payload.put(1 + i, text[i]);
    return fc_frame(mav::msg_id::kStatusText, payload, sender);
}

Bytes log_entry(std::uint16_t id, std::uint16_t num_logs, std::uint32_t size, Sender sender) {
    return fc_frame(
        mav::msg_id::kLogEntry,
        Payload(14).put(0, std::uint32_t{1700000000}).put(4, size).put(8, id).put(10, num_logs).put(12, num_logs),
        sender);
}

// put copies as many bytes as the value's type has, so the braced types matter: a plain int at
// offset 8 would write past the nine bytes.
Bytes radio_status(Sender sender) {
    return fc_frame(mav::msg_id::kRadioStatus,
                    Payload(9)
                        .put(0, std::uint16_t{12})
                        .put(2, std::uint16_t{3})
                        .put(4, std::uint8_t{200})
                        .put(5, std::uint8_t{190})
                        .put(6, std::uint8_t{80})
                        .put(7, std::uint8_t{40})
                        .put(8, std::uint8_t{41}),
                    sender);
}

std::vector<mav::MavlinkFrame> parse_all(std::span<const std::uint8_t> bytes) {
    mav::FrameParser parser;
    parser.push(bytes);
    std::vector<mav::MavlinkFrame> frames;
    while (auto frame = parser.next_frame()) frames.push_back(*frame);
    return frames;
}

mav::MavlinkFrame parse_one(const Bytes& bytes) {
    auto frames = parse_all(bytes);
    // Zero frames, as after a bad checksum, throw just as several do.
    if (frames.size() != 1) throw std::runtime_error("expected one frame, parsed " + std::to_string(frames.size()));
    return frames[0];
}

}  // namespace brix::test
