#include "support/camera_test_pattern.hpp"

#include <string>

namespace brix::test {

MirrorPort::MirrorPort() {
    env.set("ZUB_CAMERA_WEBRTC_RTP_PORT", std::to_string(receiver.port()));
}

void store_test_pattern(Database& database, std::uint16_t wire_port) {
    database.lock()->exec(
        "UPDATE camera_config SET camera_type = 'test', protocol = 'udp', destination_host = '127.0.0.1', "
        "destination_port = " +
        std::to_string(wire_port) +
        ", resolution_width = 320, resolution_height = 240, framerate = 30, bitrate = 500000, "
        "keyframe_interval = 1, hls_enabled = 1, custom_pipeline = NULL WHERE id = 1");
}

}  // namespace brix::test
