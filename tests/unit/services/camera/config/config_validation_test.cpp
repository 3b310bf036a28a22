#include "services/camera/config/config_validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/fake_helpers.hpp"

namespace brix::camera {
namespace {

const std::string kNoModes = "ioctl: VIDIOC_ENUM_FMT\n\tType: Video Capture\n";
const std::string kOneMode = "[0]: 'YUYV'\n\tSize: Discrete 640x480\n";

class ConfigValidationTest : public testing::Test {
protected:
    ConfigValidationTest() { fakes_.set_stdout("v4l2-ctl", kOneMode); }

    std::optional<std::string> refusal(const CameraConfig& config) const {
        const auto result = validate_camera_config(config, host_);
        if (result) return std::nullopt;
        return result.error();
    }

    static CameraConfig base() { return CameraConfig::factory(); }

    test::FakeHelpers fakes_{"v4l2-ctl"};
    bool hevc_ = false;
    ValidationHost host_{
        .arch = "aarch64",
        .has_local_hevc_encoder = [this] { return hevc_; },
    };
};

TEST_F(ConfigValidationTest, TheFactoryRecordPasses) {
    EXPECT_EQ(refusal(base()), std::nullopt);
}

TEST_F(ConfigValidationTest, EachRuleWithItsMessage) {
    using Change = std::function<void(CameraConfig&)>;
    struct Case {
        Change change;
        std::string message;
    };
    const auto rtsp = [](CameraConfig& c) {
        c.camera_type = "rtsp";
        c.rtsp_url = "rtsp://10.0.0.5:554/stream";
    };
    const std::string palette =
        R"(thermal_palette must be one of ["ironbow", "rainbow", "grayscale", "whitehot", "blackhot"])";
    const Case cases[] = {
        {[](auto& c) { c.resolution_width = 159; }, "resolution_width must be between 160 and 3840"},
        {[](auto& c) { c.resolution_width = 3841; }, "resolution_width must be between 160 and 3840"},
        {[](auto& c) { c.resolution_height = 119; }, "resolution_height must be between 120 and 2160"},
        {[](auto& c) { c.framerate = 0; }, "framerate must be between 1 and 120"},
        {[](auto& c) { c.bitrate = 25000001; }, "bitrate must be between 100000 and 25000000"},
        {[](auto& c) { c.destination_port = 65536; }, "destination_port must be between 1 and 65535"},
        {[](auto& c) { c.destination_host = ""; }, "destination_host is required"},
        {[](auto& c) { c.destination_host = "", c.protocol = "tcp"; }, "destination_host is required"},
        {[](auto& c) { c.destination_host = "gcs\r\nX: 1"; }, "Invalid destination_host 'gcs\r\nX: 1'"},
        {[](auto& c) { c.destination_host = "   ", c.protocol = "srt"; }, "Invalid destination_host '   '"},
        {[](auto& c) { c.protocol = "tcp"; }, "protocol must be 'udp', 'srt', or 'rtsp'"},
        {[](auto& c) { c.destination_host = "", c.protocol = "rtsp"; },
         "protocol='rtsp' (server mode) requires camera_type='rtsp'; pick udp / srt for non-RTSP cameras"},
        {[](auto& c) { c.camera_type = "RPICAM"; },
         "camera_type must be 'rpicam', 'thermal', 'rtp', 'rtsp', 'usb', 'v4l2', or 'test'"},
        {[&](auto& c) { rtsp(c), c.rtsp_url.reset(); },
         "rtsp_url must be a rtsp:// or rtsps:// URL with no shell metachars (example: "
         "rtsp://192.168.144.25:8554/main.264)"},
        {[](auto& c) { c.rpicam_camera_name = " imx477"; },
         "rpicam_camera_name must be the ASCII camera id from rpicam-hello --list-cameras, with no whitespace or "
         "shell metachars"},
        {[](auto& c) { c.rpicam_camera_name = "imx;477"; },
         "rpicam_camera_name must be the ASCII camera id from rpicam-hello --list-cameras, with no whitespace or "
         "shell metachars"},
        {[](auto& c) { c.camera_type = "v4l2", c.rtsp_passthrough = true; },
         "rtsp_passthrough requires camera_type=rtsp (it skips decode + re-encode for an IP camera that already emits "
         "H.264/H.265). Set camera_type to 'rtsp' first, or turn passthrough off."},
        {[&](auto& c) { rtsp(c), c.rtsp_passthrough = true, c.encoder_codec = "mjpeg"; },
         "rtsp_passthrough only supports encoder_codec=h264 or h265 \u2014 the value must match the codec the camera "
         "is actually emitting over RTSP. If you don't know which, run `ffprobe <rtsp_url>` from a workstation and "
         "pick based on the 'Video:' line."},
        {[&](auto& c) { rtsp(c), c.passthrough_browser_preview = true; },
         "passthrough_browser_preview requires rtsp_passthrough=true. The browser preview is a decode fork off the "
         "passthrough tee \u2014 without passthrough there's no tee to fork from. Turn rtsp_passthrough on first, or "
         "clear passthrough_browser_preview."},
        {[](auto& c) { c.passthrough_inference = true; },
         "passthrough_inference requires rtsp_passthrough=true. The Hailo inference fork is a decode branch off the "
         "passthrough tee \u2014 without passthrough there's no tee to fork from. Turn rtsp_passthrough on first, or "
         "clear passthrough_inference."},
        {[](auto& c) { c.lens_fov_deg = 59; },
         "lens_fov_deg must be 0 (no dewarp) or in the range 60..=240 degrees \u2014 typical fisheye SKUs are "
         "110/120/140/150/160/170/180/200/220."},
        {[](auto& c) { c.lens_fov_deg = 241; },
         "lens_fov_deg must be 0 (no dewarp) or in the range 60..=240 degrees \u2014 typical fisheye SKUs are "
         "110/120/140/150/160/170/180/200/220."},
        {[](auto& c) { c.rtp_listen_port = 0; }, "rtp_listen_port must be between 1 and 65535"},
        {[](auto& c) { c.keyframe_interval = 11; }, "keyframe_interval must be between 1 and 10"},
        {[](auto& c) { c.fec_percentage = 9; }, "fec_percentage must be between 10 and 100"},
        {[](auto& c) { c.min_bitrate = 99999; }, "min_bitrate must be between 100000 and 25000000"},
        {[](auto& c) { c.max_bitrate = 25000001; }, "max_bitrate must be between 100000 and 25000000"},
        {[](auto& c) { c.min_bitrate = 6000000; }, "min_bitrate must not exceed max_bitrate"},
        {[](auto& c) { c.min_bitrate = 5000000; }, "min_bitrate must be > 0 and < max_bitrate (5000000), got 5000000"},
        {[](auto& c) { c.srt_latency = 2001; }, "srt_latency must be between 50 and 2000"},
        {[](auto& c) { c.srt_passphrase = ""; }, "srt_passphrase must be 10-79 characters, got 0"},
        {[](auto& c) { c.srt_passphrase = "123456789"; }, "srt_passphrase must be 10-79 characters, got 9"},
        {[](auto& c) { c.srt_passphrase = std::string(80, 'a'); }, "srt_passphrase must be 10-79 characters, got 80"},
        {[](auto& c) { c.srt_passphrase = "passphr\u00e4se"; }, "srt_passphrase must contain only ASCII characters"},
        {[](auto& c) { c.srt_passphrase = "passphrase\t"; }, "srt_passphrase contains a disallowed control character"},
        {[](auto& c) { c.srt_passphrase = "passphrase;"; }, "srt_passphrase contains disallowed character ';'"},
        {[](auto& c) { c.srt_passphrase = "\u2022\u2022\u2022\u2022"; },
         "srt_passphrase must contain only ASCII characters"},
        {[](auto& c) { c.osd_callsign = "ABCDEFGHIJKLMNOPQ"; }, "osd_callsign must be 16 characters or fewer"},
        {[](auto& c) { c.osd_callsign = "ZB\"1"; },
         "osd_callsign must be printable ASCII without quotes or backslashes"},
        {[](auto& c) { c.osd_callsign = "\u00e91"; },
         "osd_callsign must be printable ASCII without quotes or backslashes"},
        {[](auto& c) { c.osd_font_size = "Medium"; }, "osd_font_size must be 'small', 'medium', or 'large'"},
        {[](auto& c) { c.camera_zoom = 4.01F; }, "camera_zoom must be a finite number between 1.0 and 4.0"},
        {[](auto& c) { c.camera_zoom = std::nanf(""); }, "camera_zoom must be a finite number between 1.0 and 4.0"},
        {[](auto& c) { c.camera_zoom = std::numeric_limits<float>::infinity(); },
         "camera_zoom must be a finite number between 1.0 and 4.0"},
        {[](auto& c) { c.encoder_speed_preset = "medium"; },
         "encoder_speed_preset must be 'ultrafast', 'superfast', or 'veryfast'"},
        {[](auto& c) { c.encoder_h264_profile = "high10"; },
         "encoder_h264_profile must be 'baseline', 'main', or 'high'"},
        {[](auto& c) { c.encoder_codec = "av1"; }, "encoder_codec must be 'h264' or 'h265'"},
        {[](auto& c) { c.camera_type = "usb", c.encoder_codec = "h265"; },
         "encoder_codec=h265 refused \u2014 no local H.265 encoder (VAAPI HEVC or x265enc) is available on this "
         "image. Install the VAAPI/x265 GStreamer plugins or pick h264."},
        {[](auto& c) { c.recording_prefix = std::string(25, 'a'); }, "recording_prefix must be 24 characters or fewer"},
        {[](auto& c) { c.recording_prefix = "my flight"; },
         "recording_prefix must be alphanumeric, underscore, or dash only"},
        {[](auto& c) { c.osd_custom_text = std::string(41, 'a'); }, "osd_custom_text must be 40 characters or fewer"},
        {[](auto& c) { c.osd_custom_text = "a\\b"; },
         "osd_custom_text must be printable ASCII without quotes or backslashes"},
        {[](auto& c) { c.preview_resolution = "1080p"; }, "preview_resolution must be '360p', '540p', or '720p'"},
        {[](auto& c) { c.preview_quality = 0; }, "preview_quality must be between 1 and 100"},
        {[](auto& c) { c.source_resolution = "360p"; }, "source_resolution must be '720p' or '1080p'"},
        {[](auto& c) { c.fec_enabled = true, c.protocol = "srt"; }, "FEC is only supported with UDP protocol"},
        {[](auto& c) { c.camera_type = "thermal", c.thermal_device = "/dev"; },
         "thermal_device must be a /dev/ device path"},
        {[](auto& c) { c.camera_type = "thermal", c.thermal_device = "/dev/video0;reboot"; },
         "thermal_device contains invalid characters"},
        {[](auto& c) { c.camera_type = "thermal", c.thermal_palette = "Ironbow"; }, palette},
        {[](auto& c) { c.camera_type = "usb", c.usb_device = "video0"; },
         "usb_device must be a /dev/ device path (e.g. /dev/video0)"},
        {[](auto& c) { c.camera_type = "v4l2", c.usb_device = "/dev/../video0"; },
         "usb_device contains invalid characters"},
        {[](auto& c) { c.v4l2_standard = " pal"; }, "v4l2_standard must be 'pal' or 'ntsc'"},
        {[](auto& c) { c.camera_type = "test", c.v4l2_standard = "secam"; }, "v4l2_standard must be 'pal' or 'ntsc'"},
        {[](auto& c) { c.custom_pipeline = "videotestsrc ! filesink location=/etc/passwd"; },
         "Pipeline contains blocked element 'filesink'. Only camera source and encoding elements are allowed."},
    };
    for (const auto& c : cases) {
        auto config = base();
        c.change(config);
        EXPECT_EQ(refusal(config), c.message) << c.message;
    }
}

TEST_F(ConfigValidationTest, BoundariesAndWhatNoRuleLooksAt) {
    using Change = std::function<void(CameraConfig&)>;
    const Change passing[] = {
        [](auto& c) { c.destination_host = "", c.protocol = "srt"; },
        [](auto& c) { c.destination_host = "[fe80::1]"; },
        [](auto& c) { c.destination_host = "gcs_1.local"; },
        [](auto& c) { c.resolution_width = 160, c.resolution_height = 2160; },
        [](auto& c) { c.lens_fov_deg = 60; },
        [](auto& c) { c.lens_fov_deg = 240; },
        [](auto& c) { c.camera_zoom = 4.0F; },
        [](auto& c) { c.min_bitrate = 100000, c.max_bitrate = 100001; },
        [](auto& c) { c.srt_passphrase = "0123456789~"; },
        [](auto& c) { c.srt_passphrase = std::string(79, 'a'); },
        [](auto& c) { c.osd_callsign = "ABCDEFGHIJKLMNOP"; },
        [](auto& c) { c.osd_callsign = "O'Brien"; },
        [](auto& c) { c.recording_prefix = ""; },
        [](auto& c) { c.osd_custom_text = std::string(40, ' '); },
        [](auto& c) { c.v4l2_standard = "PAL"; },
        [](auto& c) { c.v4l2_standard = ""; },
        [](auto& c) { c.camera_type = "usb", c.rtsp_url = "not a url; at all"; },
        [](auto& c) { c.camera_type = "usb", c.thermal_palette = "Ironbow"; },
        [](auto& c) { c.camera_type = "usb", c.usb_device = ""; },
        [](auto& c) { c.camera_type = "thermal", c.thermal_device.reset(), c.thermal_palette = ""; },
        [](auto& c) { c.rpicam_camera_name = "   "; },
        [](auto& c) { c.rpicam_camera_name = "imx477&cam(1)"; },
        [](auto& c) { c.camera_type = "usb", c.rpicam_camera_name = " any thing;"; },
        [](auto& c) { c.custom_pipeline = ""; },
        [](auto& c) {
            c.camera_type = "rtsp", c.rtsp_url = "rtsps://user:pw@cam.local:322/live?x=1", c.rtsp_passthrough = true,
            c.encoder_codec = "h265";
        },
        [](auto& c) { c.max_recording_mins = 100000, c.periodic_snapshot_secs = 7, c.enabled = true; },
    };
    for (std::size_t i = 0; i < std::size(passing); ++i) {
        auto config = base();
        passing[i](config);
        EXPECT_EQ(refusal(config), std::nullopt) << "case " << i;
    }
}

TEST_F(ConfigValidationTest, TheFirstFailingRuleDecides) {
    auto config = base();
    config.fec_enabled = true;
    config.protocol = "srt";
    config.osd_callsign = "\"";
    config.srt_latency = 10;
    EXPECT_EQ(refusal(config), "srt_latency must be between 50 and 2000");
    config.destination_host = "a b";
    EXPECT_EQ(refusal(config), "Invalid destination_host 'a b'");
    config.framerate = 500;
    EXPECT_EQ(refusal(config), "framerate must be between 1 and 120");
}

TEST_F(ConfigValidationTest, PlatformAndEncoderQuestions) {
    auto config = base();
    host_.arch = "x86_64";
    EXPECT_EQ(refusal(config),
              "camera_type='rpicam' is Raspberry Pi CSI-only and is not available on N100/x86_64 "
              "installs; use rtsp, usb, v4l2, thermal, or rtp");
    host_.arch.reset();
    EXPECT_EQ(refusal(config), std::nullopt);

    config.encoder_codec = "h265";
    int asked = 0;
    host_.has_local_hevc_encoder = [&] { return ++asked, true; };
    EXPECT_EQ(refusal(config), std::nullopt);
    EXPECT_EQ(asked, 1);
    config.encoder_codec = "h264";
    EXPECT_EQ(refusal(config), std::nullopt);
    EXPECT_EQ(asked, 1);  // asked only for H.265
}

TEST_F(ConfigValidationTest, CaptureNodesWithoutModes) {
    auto config = base();
    config.camera_type = "usb";
    config.usb_device = "/dev/video1";
    fakes_.set_stdout("v4l2-ctl", kNoModes);
    EXPECT_EQ(refusal(config),
              "usb_device exposes no video capture formats; choose the capture node (usually "
              "video-index0), not a metadata/control node such as video-index1");
    config.camera_type = "thermal";
    config.thermal_device = "/dev/video1";
    EXPECT_EQ(refusal(config),
              "thermal_device exposes no video capture formats; choose the capture node (usually "
              "video-index0), not a metadata/control node such as video-index1");
    EXPECT_EQ(fakes_.calls("v4l2-ctl").size(), 2U);

    // A probe that cannot answer refuses nothing.
    fakes_.set_exit("v4l2-ctl", 2);
    EXPECT_EQ(refusal(config), std::nullopt);
    fakes_.set_exit("v4l2-ctl", 0);
    fakes_.set_stdout("v4l2-ctl", kOneMode);
    EXPECT_EQ(refusal(config), std::nullopt);
}

TEST(SiyiPreset, RtspCamerasOfThatMakerOnly) {
    struct Case {
        std::string camera_type;
        std::optional<std::string> url;
        bool preset;
    };
    const Case cases[] = {
        {"rtsp", "rtsp://SIYI-cam.local/live", true},    {"rtsp", "rtsp://192.168.144.25:8554/main.264", true},
        {"rtsp", "rtsp://10.0.0.9:8554/MAIN.264", true}, {"rtsp", "rtsp://10.0.0.9/main.264", true},
        {"rtsp", "rtsp://10.0.0.9/main.265", false},     {"rtsp", std::nullopt, false},
        {"usb", "rtsp://SIYI-cam.local/live", false},
    };
    for (const auto& c : cases) {
        auto config = CameraConfig::factory();
        config.camera_type = c.camera_type;
        config.rtsp_url = c.url;
        config.osd_enabled = true;
        auto expected = config;
        if (c.preset) expected.rtsp_passthrough = true, expected.osd_enabled = false;
        apply_siyi_preset(config);
        EXPECT_EQ(config, expected) << c.url.value_or("none");
    }
}

TEST(FieldChecks, UrlNameAndTextRules) {
    for (std::string_view url : {"rtsp://192.168.144.25:8554/main.264", "rtsps://cam", "rtsp://u:p@h:554/a?b=c&d#e",
                                 "rtsp://h/'*+,-._~[]%20"}) {
        EXPECT_TRUE(is_ascii_max_512(url)) << url;
    }
    const std::string long_url = "rtsp://" + std::string(505, 'a');
    EXPECT_TRUE(is_ascii_max_512(long_url));
    for (std::string_view url :
         {"rtsp://", "RTSP://cam", "http://cam", "rtsp://h /a", "rtsp://h;reboot", "rtsp://h$x", "rtsp://h\u00e9",
          "rtsp://h(1)", "rtsp://h|x", "rtsp://h\x7f", "rtsp://h\"", "rtsp://h!"}) {
        EXPECT_FALSE(is_ascii_max_512(url)) << url;
    }
    EXPECT_FALSE(is_ascii_max_512(long_url + "a"));

    EXPECT_TRUE(is_safe_camera_name("imx477"));
    EXPECT_TRUE(is_safe_camera_name("/base/soc/i2c0mux/i2c@1/imx708@1a&x"));
    EXPECT_TRUE(is_safe_camera_name(""));
    for (std::string_view name : {"imx 477", "imx;477", "imx\u00e9", "a'b", "a{b"}) {
        EXPECT_FALSE(is_safe_camera_name(name)) << name;
    }
    EXPECT_TRUE(is_safe_camera_name(std::string(256, 'a')));
    EXPECT_FALSE(is_safe_camera_name(std::string(257, 'a')));

    EXPECT_EQ(char_count("\u00e91"), 2U);
    EXPECT_EQ(char_count(""), 0U);
    EXPECT_TRUE(is_plain_ascii_text("Zub 1 'ok' ~"));
    EXPECT_FALSE(is_plain_ascii_text("tab\there"));
    EXPECT_TRUE(is_identifier_text("Flight_2-b"));
    EXPECT_FALSE(is_identifier_text("a.b"));
    EXPECT_TRUE(platform_supports_csi(std::nullopt));
    EXPECT_TRUE(platform_supports_csi("aarch64"));
    EXPECT_FALSE(platform_supports_csi("amd64"));
}

}  // namespace
}  // namespace brix::camera
