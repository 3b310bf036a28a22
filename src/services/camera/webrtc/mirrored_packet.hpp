// One datagram of the RTP mirror as every preview session receives it: the bytes, stored once
// and shared, and when the mirror received them.
#pragma once

#include "clock/clock.hpp"
#include "stream/push_queue.hpp"

namespace brix::camera::webrtc {

struct MirroredPacket {
    stream::SharedBytes data;
    Clock::Steady received_at{};
};

}  // namespace brix::camera::webrtc
