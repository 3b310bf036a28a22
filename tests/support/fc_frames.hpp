// MAVLink 2 frames as a flight controller (or a gimbal, a ground station) sends them, built
// field by field for tests of the message handling and the link: the frame's ids are the
// sender's own, the payload is written at the wire offsets and the checksum is the receive
// table's. Independent of the server's encoder, which only builds the server's own frames.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "services/telemetry/mavlink/mavlink_frame.hpp"
#include "support/byte_streams.hpp"

namespace brix::test {

// A payload of the message's full length; fields are placed little-endian at their offsets.
class Payload {
public:
    explicit Payload(std::size_t length) : bytes_(length) {}

    template <class T>
    Payload& put(std::size_t offset, T value) {
        std::memcpy(bytes_.data() + offset, &value, sizeof value);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

struct Sender {
    std::uint8_t sys = 1;
    std::uint8_t comp = 1;
};

// The whole frame, trailing zero bytes of the payload cut as senders do.
Bytes fc_frame(std::uint32_t msg_id, const Payload& payload, Sender sender = {}, std::uint8_t sequence = 0);

// Common frames.
Bytes heartbeat(std::uint8_t type, std::uint8_t autopilot, std::uint8_t base_mode, std::uint32_t custom_mode,
                Sender sender = {});
inline constexpr std::uint8_t kArmed = 0x80;
// GPS_RAW_INT: degrees and metres scaled as on the wire (1e7, millimetres, cm/s, centidegrees).
Bytes gps_raw_int(std::int32_t lat, std::int32_t lon, std::int32_t alt, std::uint8_t fix, std::uint8_t satellites,
                  std::uint16_t vel = 0, std::uint16_t cog = 0, Sender sender = {});
Bytes global_position_int(std::int32_t lat, std::int32_t lon, std::int32_t alt = 0, std::int16_t vx = 0,
                          std::int16_t vy = 0, std::uint16_t hdg = 0, Sender sender = {});
// VFR_HUD with this airspeed and a ground speed of 3 m/s.
Bytes vfr_hud(float airspeed, Sender sender = {});
Bytes sys_status(std::uint16_t millivolts, std::int8_t remaining, Sender sender = {});
// AUTOPILOT_VERSION with flight_sw_version major.minor.patch.
Bytes autopilot_version(std::uint8_t major, std::uint8_t minor, std::uint8_t patch, Sender sender = {});

// STATUSTEXT with the text (cut to 50 bytes) and severity.
Bytes status_text(std::string_view text, std::uint8_t severity = 6, Sender sender = {});
// LOG_ENTRY of log `id` of `num_logs` (also the last log number), dated 1700000000.
Bytes log_entry(std::uint16_t id, std::uint16_t num_logs, std::uint32_t size = 0, Sender sender = {});
// RADIO_STATUS from a radio: rxerrors 12, fixed 3, rssi 200, remrssi 190, txbuf 80, noise 40,
// remnoise 41.
Bytes radio_status(Sender sender);

// The one checksum-verified frame in the bytes.
telemetry::mavlink::MavlinkFrame parse_one(const Bytes& bytes);
// Every checksum-verified frame in the bytes.
std::vector<telemetry::mavlink::MavlinkFrame> parse_all(std::span<const std::uint8_t> bytes);

}  // namespace brix::test
