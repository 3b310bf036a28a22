/*
 * Points the camera at the test's own sockets, through an environment variable for the preview
 * mirror and the configuration row for the main stream.
 */
#include "support/camera_test_pattern.hpp"

#include <string>

#include <fmt/format.h>

namespace brix::test {

// The receiver is built before this body runs, so its port is known when the variable is set.
MirrorPort::MirrorPort() {
    env.set("ZUB_CAMERA_WEBRTC_RTP_PORT", std::to_string(receiver.port()));
}

camera::CameraConfig test_pattern_config(std::uint16_t wire_port) {
    auto c = camera::CameraConfig::factory();
    c.camera_type = "test";
    c.protocol = "udp";
    c.resolution_width = 320;
    c.resolution_height = 240;
    c.framerate = 30;
    c.bitrate = 500000;
    c.keyframe_interval = 1;
    c.destination_host = "127.0.0.1";
    c.destination_port = wire_port;
    c.hls_enabled = true;
    return c;
}

void store_test_pattern(Database& database, std::uint16_t wire_port) {
    const auto c = test_pattern_config(wire_port);
    // The UPDATE changes nothing unless row 1 exists. The :d format writes the flag as 1 or 0
    // rather than true or false.
    database.lock()->exec(fmt::format(
        "UPDATE camera_config SET camera_type = '{}', protocol = '{}', destination_host = '{}', destination_port = {}, "
        "resolution_width = {}, resolution_height = {}, framerate = {}, bitrate = {}, keyframe_interval = {}, "
        "hls_enabled = {:d}, custom_pipeline = NULL WHERE id = 1",
        c.camera_type, c.protocol, c.destination_host, c.destination_port, c.resolution_width, c.resolution_height,
        c.framerate, c.bitrate, c.keyframe_interval, c.hls_enabled));
}

}  // namespace brix::test
