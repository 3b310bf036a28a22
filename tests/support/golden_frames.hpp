// The MAVLink frames that node-mavlink, an independent implementation, built for the codec's
// tests (tests/peers/mavlink/golden_frames.json), with the field values it was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace brix::test {

struct GoldenFrame {
    std::string message;  // the message's MAVLink name, "GPS_RAW_INT"
    std::uint32_t id = 0;
    std::uint8_t sys = 0;
    std::uint8_t comp = 0;
    std::uint8_t seq = 0;
    boost::json::object fields;  // snake-case names; a field not listed is zero
    std::vector<std::uint8_t> bytes;

    std::vector<std::uint8_t> payload() const;  // as carried in the frame
};

struct GoldenFrames {
    std::vector<GoldenFrame> received;  // MAVLink 2, every id the parser accepts, one signed
    std::vector<GoldenFrame> sent;      // MAVLink 2 as system 255, component 190: the ids the server sends
    std::vector<GoldenFrame> v1;        // MAVLink 1
};

const GoldenFrames& golden_frames();

// The frames' bytes one after the other.
std::vector<std::uint8_t> concatenate(const std::vector<GoldenFrame>& frames);

}  // namespace brix::test
