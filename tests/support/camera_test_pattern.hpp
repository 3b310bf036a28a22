// The camera as the route tests run it for real: the stored configuration sends gst-launch-1.0's
// test pattern to a socket of the test, and the preview mirror's port is one of the test's too,
// never the factory destination or the device's own port.
#pragma once

#include <cstdint>

#include "db/database.hpp"
#include "support/rtp_receiver.hpp"
#include "support/scoped_env.hpp"

namespace brix::test {

// The preview mirror's port, set before the camera service reads it: build it before the
// application.
struct MirrorPort {
    MirrorPort();
    RtpReceiver receiver;
    ScopedEnv env;
};

// Stores a 320x240 test pattern at 30 frames per second sent over UDP to the loopback port.
void store_test_pattern(Database& database, std::uint16_t wire_port);

}  // namespace brix::test
