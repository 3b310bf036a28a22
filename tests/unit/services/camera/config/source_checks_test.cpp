#include "services/camera/config/source_checks.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

CameraConfig sending(std::string camera_type, std::string protocol, std::string host) {
    auto config = CameraConfig::factory();
    config.camera_type = std::move(camera_type);
    config.protocol = std::move(protocol);
    config.destination_host = std::move(host);
    return config;
}

TEST(CaptureDeviceWarning, NamesTheTrimmedDeviceOrTheFallback) {
    test::TempDir root;
    const Paths paths(root.path());
    auto config = sending("usb", "udp", "10.0.0.2");
    config.usb_device = "  /dev/video2 ";
    EXPECT_EQ(missing_capture_device_warning(config, paths),
              "usb_device '/dev/video2' does not exist on this device \u2014 the config saved, but the pipeline will "
              "fail to start until the device is plugged in (or fall back to /dev/video0)");
    config.usb_device.reset();
    const std::string fallback =
        "usb_device fallback /dev/video0 does not exist on this device - the config saved, but the pipeline will "
        "fail to start until you select the detected /dev/videoN for this camera";
    EXPECT_EQ(missing_capture_device_warning(config, paths), fallback);
    config.camera_type = "v4l2";
    config.usb_device = "   ";
    EXPECT_EQ(missing_capture_device_warning(config, paths), fallback);

    root.write("dev/video0", "");
    root.write("dev/capture-node", "");
    std::filesystem::create_symlink(root / "dev/capture-node", root / "dev/video2");
    EXPECT_FALSE(missing_capture_device_warning(config, paths));
    config.usb_device = "/dev/video2";
    EXPECT_FALSE(missing_capture_device_warning(config, paths));  // through the link
    std::filesystem::remove(root / "dev/capture-node");
    EXPECT_TRUE(missing_capture_device_warning(config, paths));  // a dangling link is no device

    config.camera_type = "thermal";
    EXPECT_FALSE(missing_capture_device_warning(config, paths));
}

TEST(UnresolvedDestinationWarning, AsksTheResolverOnlyAboutNames) {
    std::vector<std::pair<std::string, std::uint16_t>> asked;
    const std::set<std::string> known = {"gcs.example", "localhost"};
    const HostResolver resolver = [&](const std::string& host, std::uint16_t port) {
        asked.emplace_back(host, port);
        return known.contains(host);
    };
    struct Case {
        std::string camera_type;
        std::string host;
        int port;
        bool warns;
    };
    const Case cases[] = {
        {"rpicam", "192.168.1.10", 5600, false}, {"usb", "[::1]", 5600, false},
        {"test", "fe80::1", 5600, false},        {"rpicam", "", 5600, false},
        {"rpicam", "   ", 5600, false},          {"rpicam", " gcs.example ", 5600, false},
        {"thermal", "no-such-gcs", 5600, true},  {"rtsp", "no-such-gcs", 5600, false},
        {"rtp", "no-such-gcs", 5600, false},     {"rpicam", "gcs.example", 70000, true},
        {"rpicam", "gcs.example", -1, true},     {"RTSP", "no-such-gcs", 5600, true},
    };
    for (const auto& c : cases) {
        auto config = sending(c.camera_type, "srt", c.host);
        config.destination_port = c.port;
        const auto warning = unresolved_destination_warning(config, resolver);
        EXPECT_EQ(warning.has_value(), c.warns) << c.camera_type << " " << c.host;
    }
    EXPECT_EQ(unresolved_destination_warning(sending("usb", "udp", " no-such-gcs\t"), resolver),
              "destination_host 'no-such-gcs' did not resolve \u2014 the config saved, but RTP/SRT packets will go "
              "nowhere until the hostname is reachable from the device");
    // Only names reach the resolver, with their port; out-of-range ports never do.
    for (const auto& [host, port] : asked) {
        EXPECT_TRUE(host == "gcs.example" || host == "no-such-gcs") << host;
        EXPECT_EQ(port, 5600);
    }
}

TEST(UnresolvedDestinationWarning, SystemResolverKnowsLocalhost) {
    EXPECT_TRUE(system_resolves("localhost", 5600));
}

TEST(LoopbackDestinationWarning, QuotesTheHostAsWritten) {
    for (const std::string host : {"LOCALHOST", "cam.localhost", "[::1]", "0.0.0.0", "127.0.0.5", " 127.1.2.3 "}) {
        const auto trimmed = std::string(host == " 127.1.2.3 " ? "127.1.2.3" : host);
        EXPECT_EQ(loopback_destination_warning(sending("rpicam", "udp", host)),
                  "destination_host '" + trimmed +
                      "' is loopback - external Zub Viewer will not receive UDP video until it is set to the Windows "
                      "laptop IP")
            << host;
        EXPECT_FALSE(loopback_destination_warning(sending("rpicam", "srt", host))) << host;
        EXPECT_FALSE(loopback_destination_warning(sending("rtp", "udp", host))) << host;
    }
    for (const std::string host : {"127", "10.0.0.2", "localhost.example", "", "[]", "::2"}) {
        EXPECT_FALSE(loopback_destination_warning(sending("usb", "udp", host))) << host;
    }
}

TEST(SourceNameRules, CameraOverlaysAndDevicePaths) {
    for (auto name : {"imx708", "ov5647", "arducam-pivariety", "tc358743", "tc358743-audio", "my_camera", "imx", "ov",
                      "veyecam2m", "front-camera"}) {
        EXPECT_TRUE(is_camera_overlay_name(name)) << name;
    }
    for (auto name : {"vc4-kms-v3d", "tc358743-foo", "im", "IMX708", "camera", "disable-bt"}) {
        EXPECT_FALSE(is_camera_overlay_name(name)) << name;
    }
    for (auto path : {"/dev/video0", "/dev/v4l/by-id/usb-cam-video-index0", "/dev/"}) {
        EXPECT_TRUE(is_safe_device_path(path)) << path;
    }
    for (std::string_view path : {"/dev/../etc", "/dev/video 0", "/dev/video0;reboot", "/dev", "/tmp/video0",
                                  "/dev/a$b", "/dev/a\nb", "/dev/a'b"}) {
        EXPECT_FALSE(is_safe_device_path(path)) << path;
    }
    EXPECT_FALSE(is_safe_device_path(std::string_view("/dev/video0\0x", 13)));
}

TEST(SourceNameRules, DestinationHosts) {
    for (auto host : {"192.168.1.10", "::1", "[fe80::1]", "gcs_1.local", "GCS-2"}) {
        EXPECT_TRUE(is_valid_destination_host(host)) << host;
    }
    for (auto host :
         {"", "gcs 1", "gcs\r\nX-Injected: 1", "[1.2.3.4]", "[gcs]", "gcs:5600", " 10.0.0.2", "h\u00f6st"}) {
        EXPECT_FALSE(is_valid_destination_host(host)) << host;
    }
}

}  // namespace
}  // namespace brix::camera
