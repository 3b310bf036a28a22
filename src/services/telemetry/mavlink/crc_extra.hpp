// The message ids this server knows and their CRC_EXTRA bytes (the values of the published
// MAVLink common message set). The receive table is the set of ids the parser accepts; the send
// table the set of ids the encoder builds.
#pragma once

#include <cstdint>
#include <optional>

namespace brix::telemetry::mavlink {

namespace msg_id {
inline constexpr std::uint32_t kHeartbeat = 0;
inline constexpr std::uint32_t kSysStatus = 1;
inline constexpr std::uint32_t kGpsRawInt = 24;
inline constexpr std::uint32_t kGpsStatus = 25;
inline constexpr std::uint32_t kRawImu = 27;
inline constexpr std::uint32_t kAttitude = 30;
inline constexpr std::uint32_t kGlobalPositionInt = 33;
inline constexpr std::uint32_t kRcChannels = 65;
inline constexpr std::uint32_t kVfrHud = 74;
inline constexpr std::uint32_t kCommandLong = 76;
inline constexpr std::uint32_t kSetPositionTargetGlobalInt = 86;
inline constexpr std::uint32_t kRadioStatus = 109;
inline constexpr std::uint32_t kLogRequestList = 117;
inline constexpr std::uint32_t kLogEntry = 118;
inline constexpr std::uint32_t kLogRequestEnd = 122;
inline constexpr std::uint32_t kBatteryStatus = 147;
inline constexpr std::uint32_t kAutopilotVersion = 148;
inline constexpr std::uint32_t kStatusText = 253;
inline constexpr std::uint32_t kGimbalManagerSetAttitude = 282;
}  // namespace msg_id

// None for an id the parser does not accept.
constexpr std::optional<std::uint8_t> crc_extra_rx(std::uint32_t id) {
    switch (id) {
        case msg_id::kHeartbeat:
            return 50;
        case msg_id::kSysStatus:
            return 124;
        case msg_id::kGpsRawInt:
            return 24;
        case msg_id::kGpsStatus:
            return 23;
        case msg_id::kRawImu:
            return 144;
        case msg_id::kAttitude:
            return 39;
        case msg_id::kGlobalPositionInt:
            return 104;
        case msg_id::kRcChannels:
            return 118;
        case msg_id::kVfrHud:
            return 20;
        case msg_id::kCommandLong:
            return 152;
        case msg_id::kSetPositionTargetGlobalInt:
            return 5;
        case msg_id::kRadioStatus:
            return 185;
        case msg_id::kLogRequestList:
            return 128;
        case msg_id::kLogEntry:
            return 56;
        case msg_id::kLogRequestEnd:
            return 203;
        case msg_id::kBatteryStatus:
            return 154;
        case msg_id::kAutopilotVersion:
            return 178;
        case msg_id::kStatusText:
            return 83;
        case msg_id::kGimbalManagerSetAttitude:
            return 123;
        default:
            return std::nullopt;
    }
}

// None for an id the encoder does not build. Every sent id is also a received one, with the same byte.
constexpr std::optional<std::uint8_t> crc_extra_tx(std::uint32_t id) {
    switch (id) {
        case msg_id::kCommandLong:
        case msg_id::kSetPositionTargetGlobalInt:
        case msg_id::kRadioStatus:
        case msg_id::kLogRequestList:
        case msg_id::kLogEntry:
        case msg_id::kLogRequestEnd:
            return crc_extra_rx(id);
        default:
            return std::nullopt;
    }
}

}  // namespace brix::telemetry::mavlink
