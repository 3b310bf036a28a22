#include "services/camera/source/encoder_probe.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "services/camera/config/config_validation.hpp"
#include "services/camera/pipeline/encoder_segment.hpp"
#include "services/camera/source/gst_inspect.hpp"
#include "support/fake_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

using namespace std::string_view_literals;
using Args = std::vector<std::string>;

constexpr std::string_view kH264Out =
    "h264parse config-interval=-1 ! video/x-h264,alignment=au,stream-format=byte-stream";
constexpr std::string_view kH265Out =
    "h265parse config-interval=-1 ! video/x-h265,alignment=au,stream-format=byte-stream";

// One device per test: a sysroot with the board model and render nodes, fake GStreamer and
// VA-API tools that succeed unless told otherwise, and the architecture in ZUB_ARCH.
class EncoderProbeTest : public testing::Test {
protected:
    void board(std::string_view model) const { root_.write("sys/firmware/devicetree/base/model", model); }
    void render_nodes() const {
        root_.write("dev/dri/card0", "");
        root_.write("dev/dri/renderD129", "");
        root_.write("dev/dri/renderD128", "");
    }
    void x86() { env_.set("ZUB_ARCH", "x86_64"); }
    void without(std::string_view element) const { fakes_.set_exit_for("gst-inspect-1.0", element, 1); }

    static CameraConfig h264() { return CameraConfig::factory(); }
    static CameraConfig h265() {
        auto config = CameraConfig::factory();
        config.encoder_codec = "h265";
        return config;
    }

    test::TempDir root_;
    test::FakeHelpers fakes_{"gst-inspect-1.0", "gst-launch-1.0", "vainfo"};
    test::ScopedEnv env_;
    EncoderProbe probe_{Paths(root_.path())};
    test::LogCapture log_{"brix_server::services::camera"};
};

TEST_F(EncoderProbeTest, Bcm2711UsesItsHardwareEncoderWithBitsPerSecond) {
    board("Raspberry Pi 4 Model B Rev 1.4\0\0"sv);
    struct Case {
        std::function<void(CameraConfig&)> change;
        std::string controls;
        std::string profile;
    };
    const Case cases[] = {
        {[](auto&) {}, "video_bitrate=2000000,h264_i_frame_period=60,h264_profile=0,video_bitrate_mode=0", "baseline"},
        {[](auto& c) { c.bitrate = 250000, c.adaptive_bitrate = false, c.encoder_h264_profile = "high"; },
         "video_bitrate=300000,h264_i_frame_period=60,h264_profile=4,video_bitrate_mode=1", "high"},
        {[](auto& c) { c.intra_refresh = true, c.encoder_h264_profile = "main", c.keyframe_interval = 3; },
         "video_bitrate=2000000,h264_intra_refresh_period=90,h264_profile=2,video_bitrate_mode=0", "main"},
        {[](auto& c) { c.encoder_h264_profile = ""; },
         "video_bitrate=2000000,h264_i_frame_period=60,h264_profile=0,video_bitrate_mode=0", "baseline"},
    };
    for (const auto& c : cases) {
        auto config = h264();
        c.change(config);
        EXPECT_EQ(encoder_segment(config, probe_),
                  "videoconvert ! v4l2h264enc extra-controls=\"controls,repeat_sequence_header=1," + c.controls +
                      "\" capture-io-mode=auto ! video/x-h264,profile=" + c.profile + ",level=(string)4.1 ! " +
                      std::string(kH264Out));
    }
    EXPECT_EQ(fakes_.calls("gst-inspect-1.0"), (std::vector<Args>{{"v4l2h264enc"}}));
    EXPECT_EQ(log_.count("v4l2h264enc: hardware H.264 encoder selected (BCM2711)"), 1U);
}

TEST_F(EncoderProbeTest, Bcm2711WithoutTheElementFallsBackToX264) {
    board("Raspberry Pi Compute Module 4 Rev 1.0\n");
    without("v4l2h264enc");
    auto config = h264();
    config.bitrate = 250000;
    config.intra_refresh = true;
    config.encoder_speed_preset = "";
    EXPECT_EQ(encoder_segment(config, probe_),
              "videoconvert ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=300 key-int-max=60 "
              "intra-refresh=true byte-stream=true threads=0 sliced-threads=true ! video/x-h264,profile=baseline ! " +
                  std::string(kH264Out));
    EXPECT_EQ(log_.count("v4l2h264enc: BCM2711 host but gst-inspect can't see the element \u2014 using software "
                         "x264enc"),
              1U);
}

TEST_F(EncoderProbeTest, OtherBoardsAreNotAskedAboutTheBcm2711Encoder) {
    board("Raspberry Pi 5 Model B Rev 1.0");
    EXPECT_FALSE(probe_.v4l2h264enc_available());
    EXPECT_EQ(probe_.h264_vaapi_encoder(), std::nullopt);  // not an x86 host
    EXPECT_TRUE(fakes_.calls("gst-inspect-1.0").empty());
    EXPECT_EQ(log_.count("v4l2h264enc: SoC is not BCM2711 (model=\"Raspberry Pi 5 Model B Rev 1.0\") \u2014 using "
                         "software x264enc"),
              1U);
}

TEST_F(EncoderProbeTest, X86WithVaApiPrefersVah264enc) {
    x86();
    render_nodes();
    auto config = h264();
    config.encoder_h264_profile = "main";
    EXPECT_EQ(encoder_segment(config, probe_),
              "videoconvert ! video/x-raw,format=NV12 ! vah264enc rate-control=cbr bitrate=2000 key-int-max=60 ! "
              "video/x-h264,profile=main ! " +
                  std::string(kH264Out));
    EXPECT_EQ(fakes_.calls("vainfo"), (std::vector<Args>{{"--display", "drm", "--device", "/dev/dri/renderD128"}}));
    EXPECT_EQ(fakes_.calls("gst-inspect-1.0"), (std::vector<Args>{{"vah264enc"}}));
    EXPECT_EQ(log_.count("vaapi h264: hardware encoder selected (vah264enc)"), 1U);
}

TEST_F(EncoderProbeTest, X86WithTheOlderVaApiPluginUsesVaapih264enc) {
    x86();
    render_nodes();
    without("vah264enc");
    EXPECT_EQ(encoder_segment(h264(), probe_),
              "videoconvert ! video/x-raw,format=NV12 ! vaapih264enc rate-control=cbr bitrate=2000 keyframe-period=60 "
              "! video/x-h264,profile=baseline ! " +
                  std::string(kH264Out));
    EXPECT_EQ(log_.count("vaapi h264: hardware encoder selected (vaapih264enc)"), 1U);
}

TEST_F(EncoderProbeTest, X86WithoutAUsableVaApiStackUsesSoftwareEncoders) {
    x86();
    struct Case {
        std::function<void()> setup;
        std::string line;
    };
    const Case cases[] = {
        {[] {}, "vaapi h264: no accessible /dev/dri/renderD* node for this service; using software x264enc"},
        {[&] { render_nodes(), fakes_.set_exit("vainfo", 1); },
         "vaapi: vainfo failed or timed out on /dev/dri/renderD128; using software encoder"},
        {[&] { render_nodes(), fakes_.set_exit("vainfo", 0), without("vah264enc"), without("vaapih264enc"); },
         "vaapi h264: no vah264enc/vaapih264enc element; using software x264enc"},
    };
    for (const auto& c : cases) {
        c.setup();
        const EncoderProbe probe{Paths(root_.path())};
        EXPECT_TRUE(encoder_segment(h264(), probe).starts_with("videoconvert ! x264enc "));
        EXPECT_EQ(log_.count(c.line), 1U) << c.line;
    }
}

TEST_F(EncoderProbeTest, AMissingVainfoMeansSoftwareEncoding) {
    x86();
    render_nodes();
    env_.set("PATH", test::TempDir().path().string());  // nothing is found
    EXPECT_EQ(probe_.h264_vaapi_encoder(), std::nullopt);
    EXPECT_EQ(log_.count("vaapi: vainfo missing; using software encoder"), 1U);
}

TEST_F(EncoderProbeTest, VaApiHevcMustPassARealEncode) {
    x86();
    render_nodes();
    fakes_.set_exit_for("gst-launch-1.0", "vah265enc", 1);
    EXPECT_EQ(encoder_segment(h265(), probe_),
              "videoconvert ! video/x-raw,format=NV12 ! vaapih265enc rate-control=cbr bitrate=2000 keyframe-period=60 "
              "! video/x-h265,profile=main ! " +
                  std::string(kH265Out));
    const Args encode = {"-q",
                         "videotestsrc",
                         "num-buffers=8",
                         "is-live=false",
                         "!",
                         "video/x-raw,format=NV12,width=640,height=512,framerate=30/1",
                         "!",
                         "vah265enc",
                         "rate-control=cbr",
                         "bitrate=1000",
                         "key-int-max=30",
                         "!",
                         "h265parse",
                         "!",
                         "fakesink",
                         "sync=false"};
    auto encode_older = encode;
    encode_older[7] = "vaapih265enc";
    encode_older[10] = "keyframe-period=30";
    EXPECT_EQ(fakes_.calls("gst-launch-1.0"), (std::vector<Args>{encode, encode_older}));
    EXPECT_EQ(log_.count("vaapi h265: vah265enc is registered but failed a runtime encode probe; trying next encoder"),
              1U);
    EXPECT_EQ(log_.count("vaapi h265: hardware encoder selected (vaapih265enc)"), 1U);
}

TEST_F(EncoderProbeTest, VaApiHevcThatEncodesIsChosen) {
    x86();
    render_nodes();
    EXPECT_EQ(probe_.hevc_encoder(), "vah265enc");
    auto config = h265();
    config.encoder_h264_profile = "high";  // H.265 is always main profile
    EXPECT_EQ(encoder_segment(config, probe_),
              "videoconvert ! video/x-raw,format=NV12 ! vah265enc rate-control=cbr bitrate=2000 key-int-max=60 ! "
              "video/x-h265,profile=main ! " +
                  std::string(kH265Out));
}

TEST_F(EncoderProbeTest, SoftwareHevcWhenNoVaApiEncoderWorks) {
    x86();
    render_nodes();
    fakes_.set_exit("gst-launch-1.0", 1);
    EXPECT_EQ(probe_.hevc_encoder(), "x265enc");
    EXPECT_EQ(log_.count("vaapi h265: vaapih265enc is registered but failed a runtime encode probe; trying software "
                         "x265enc"),
              1U);
    EXPECT_EQ(log_.count("vaapi h265: no vah265enc/vaapih265enc element; trying software x265enc"), 1U);
    EXPECT_EQ(log_.count("x265enc: plugin present - local H.265 encoding selectable"), 1U);
}

TEST_F(EncoderProbeTest, WithoutX265encTheTextStillNamesIt) {
    without("x265enc");
    EXPECT_EQ(probe_.hevc_encoder(), std::nullopt);
    EXPECT_EQ(encoder_segment(h265(), probe_),
              "videoconvert ! x265enc tune=zerolatency speed-preset=ultrafast bitrate=2000 key-int-max=60 ! "
              "video/x-h265,profile=main ! " +
                  std::string(kH265Out));
    EXPECT_EQ(log_.count("x265enc: not installed - local H.265 encoding unavailable"), 1U);
    EXPECT_TRUE(fakes_.calls("vainfo").empty());
}

TEST_F(EncoderProbeTest, EachChoiceIsProbedOnceForAllCallers) {
    std::vector<std::jthread> callers;
    std::vector<std::optional<std::string>> seen(8);
    for (auto& slot : seen) callers.emplace_back([&] { slot = probe_.hevc_encoder(); });
    callers.clear();
    for (const auto& value : seen) EXPECT_EQ(value, "x265enc");
    for (int i = 0; i < 3; ++i) encoder_segment(h264(), probe_);
    EXPECT_EQ(fakes_.calls("gst-inspect-1.0"), (std::vector<Args>{{"x265enc"}}));
}

TEST_F(EncoderProbeTest, AHungProbeIsKilledAndCountsAsAbsent) {
    fakes_.set_sleep("gst-inspect-1.0", 30);
    EXPECT_FALSE(gst_element_available(GstRegistry(Paths(root_.path())), "x264enc", std::chrono::seconds(1)));
}

TEST_F(EncoderProbeTest, ConfigurationChecksAskTheProcessProbe) {
    without("x265enc");
    const auto host = device_validation_host(Paths(root_.path()));
    EXPECT_EQ(host.arch, "aarch64");
    EXPECT_FALSE(host.has_local_hevc_encoder());
    EXPECT_EQ(validate_camera_config(h265(), host).error(),
              "encoder_codec=h265 refused \u2014 no local H.265 encoder (VAAPI HEVC or x265enc) is available on this "
              "image. Install the VAAPI/x265 GStreamer plugins or pick h264.");
}

}  // namespace
}  // namespace brix::camera
