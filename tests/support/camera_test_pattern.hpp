// The camera as the tests run it for real: gst-launch-1.0's test pattern sent to a socket of the
// test, and the preview mirror's port one of the test's too, never the factory destination or the
// device's own port.
#pragma once

#include <cstdint>

#include "db/database.hpp"
#include "services/camera/camera_config.hpp"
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

// A 320x240 test pattern at 30 frames per second with a key frame every second, sent over UDP to
// the loopback port, with HLS on (it feeds the preview mirror).
camera::CameraConfig test_pattern_config(std::uint16_t wire_port);

// Stores test_pattern_config's source, encoding and destination, with no custom pipeline.
void store_test_pattern(Database& database, std::uint16_t wire_port);

}  // namespace brix::test
