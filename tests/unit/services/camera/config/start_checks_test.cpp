#include "services/camera/config/start_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace brix::camera {
namespace {

CameraConfig runnable() {
    auto c = CameraConfig::factory();
    c.camera_type = "test";
    c.protocol = "udp";
    c.destination_host = "127.0.0.1";
    c.destination_port = 5600;
    c.resolution_width = 1280;
    c.resolution_height = 720;
    c.framerate = 30;
    c.bitrate = 2000000;
    c.keyframe_interval = 2;
    c.fec_percentage = 20;
    c.min_bitrate = 500000;
    c.max_bitrate = 5000000;
    c.srt_latency = 120;
    c.srt_passphrase.reset();
    return c;
}

struct Case {
    const char* name;
    std::function<void(CameraConfig&)> change;
    std::optional<std::string> arch;
    std::optional<std::string> refusal;
};

TEST(StartChecks, EachCheckGivesItsMessageInOrder) {
    const std::vector<Case> cases = {
        {"factory test pattern runs", [](CameraConfig&) {}, "aarch64", std::nullopt},
        {"udp needs a host",
         [](CameraConfig& c) { c.destination_host.clear(); },
         {},
         "destination_host must not be empty"},
        {"srt listens without a host",
         [](CameraConfig& c) {
             c.destination_host.clear();
             c.protocol = "srt";
         },
         {},
         std::nullopt},
        {"bracketed IPv6 host", [](CameraConfig& c) { c.destination_host = "[fd00::1]"; }, {}, std::nullopt},
        {"host name", [](CameraConfig& c) { c.destination_host = "gcs_1.local"; }, {}, std::nullopt},
        {"host with a space",
         [](CameraConfig& c) { c.destination_host = "gcs 1"; },
         {},
         "Invalid destination_host 'gcs 1'"},
        {"port",
         [](CameraConfig& c) { c.destination_port = 70000; },
         {},
         "destination_port must be 1-65535, got 70000"},
        {"CSI on x86", [](CameraConfig& c) { c.camera_type = "rpicam"; }, "x86_64",
         "camera_type='rpicam' is Raspberry Pi CSI-only and is not available on N100/x86_64 installs; use rtsp, usb, "
         "v4l2, thermal, or rtp"},
        {"CSI without a declared arch", [](CameraConfig& c) { c.camera_type = "rpicam"; }, {}, std::nullopt},
        {"width", [](CameraConfig& c) { c.resolution_width = 0; }, {}, "resolution_width must be 1-7680, got 0"},
        {"height",
         [](CameraConfig& c) { c.resolution_height = 7681; },
         {},
         "resolution_height must be 1-7680, got 7681"},
        {"framerate", [](CameraConfig& c) { c.framerate = 121; }, {}, "framerate must be 1-120, got 121"},
        {"bitrate", [](CameraConfig& c) { c.bitrate = 0; }, {}, "bitrate must be 1-25000000, got 0"},
        {"keyframe", [](CameraConfig& c) { c.keyframe_interval = 11; }, {}, "keyframe_interval must be 1-10, got 11"},
        {"fec with FEC off", [](CameraConfig& c) { c.fec_percentage = 5; }, {}, "fec_percentage must be 10-100, got 5"},
        {"min above max",
         [](CameraConfig& c) {
             c.min_bitrate = 6000000;
             c.max_bitrate = 5000000;
         },
         {},
         "min_bitrate must be > 0 and < max_bitrate (5000000), got 6000000"},
        {"max too high",
         [](CameraConfig& c) { c.max_bitrate = 30000000; },
         {},
         "max_bitrate must be > min_bitrate (500000) and <= 25000000, got 30000000"},
        {"srt latency", [](CameraConfig& c) { c.srt_latency = 10; }, {}, "srt_latency must be 50-2000, got 10"},
        {"zoom NaN",
         [](CameraConfig& c) { c.camera_zoom = std::nanf(""); },
         {},
         "camera_zoom must be a finite number between 1.0 and 4.0, got nan"},
        {"camera name with a quote",
         [](CameraConfig& c) {
             c.camera_type = "rpicam";
             c.rpicam_camera_name = "imx\"708";
         },
         {},
         "rpicam_camera_name must not contain whitespace or shell metachars"},
        {"camera name padded",
         [](CameraConfig& c) {
             c.camera_type = "rpicam";
             c.rpicam_camera_name = " imx708";
         },
         {},
         "rpicam_camera_name must not contain whitespace or shell metachars"},
        {"camera name ignored off CSI", [](CameraConfig& c) { c.rpicam_camera_name = "bad name"; }, {}, std::nullopt},
        {"passphrase of 9",
         [](CameraConfig& c) { c.srt_passphrase = "123456789"; },
         {},
         "srt_passphrase must be 10-79 characters, got 9"},
        {"passphrase empty",
         [](CameraConfig& c) { c.srt_passphrase = ""; },
         {},
         "srt_passphrase must be 10-79 characters, got 0"},
        {"passphrase with a semicolon",
         [](CameraConfig& c) { c.srt_passphrase = "123456789;"; },
         {},
         "srt_passphrase contains disallowed character ';'"},
        {"passphrase with a tilde", [](CameraConfig& c) { c.srt_passphrase = "123456789~"; }, {}, std::nullopt},
        {"protocol",
         [](CameraConfig& c) { c.protocol = "UDP"; },
         {},
         "protocol must be 'udp', 'srt', or 'rtsp', got 'UDP'"},
    };
    for (const auto& test : cases) {
        auto config = runnable();
        test.change(config);
        EXPECT_EQ(start_config_refusal(config, test.arch), test.refusal) << test.name;
    }
}

}  // namespace
}  // namespace brix::camera
