#include "services/camera/config/custom_pipeline_guard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "services/camera/pipeline/pipeline_text.hpp"
#include "support/fake_helpers.hpp"
#include "support/pipeline_refusals.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

using namespace std::string_view_literals;
using test::blocked;
using test::character;
using test::forbidden_property;
using test::option;
using test::tcp_transport;
using test::uri;

// An HLS directory that exists, so that paths into it are resolved as the server resolves them.
class CustomPipelineGuardTest : public testing::Test {
protected:
    CustomPipelineGuardTest() { std::filesystem::create_directories(root_ / "hls"); }

    std::optional<std::string> check(std::string_view text) const { return validate_custom_pipeline(text, hls_); }

    // The text with {hls} replaced by the HLS directory (with its "/").
    std::string in_hls(std::string_view text) const {
        std::string out(text);
        for (auto at = out.find("{hls}"); at != std::string::npos; at = out.find("{hls}"))
            out.replace(at, 5, hls_.string());
        return out;
    }

    test::TempDir root_;
    std::filesystem::path hls_ = root_.path() / "hls/";
};

TEST_F(CustomPipelineGuardTest, AdmitsCameraSourceAndEncodingElements) {
    const std::string_view admitted[] = {
        "",
        "v4l2src device=/dev/video0 ! videoconvert ! x264enc ! rtph264pay ! udpsink host=10.0.0.2 port=5600",
        "videotestsrc ! tee name=t ! queue ! fakesink t. ! queue ! fakesink",
        "videotestsrc is-live = true\t!\nvideo/x-raw,width=-1,framerate=(fraction)30/1 ! fakesink",
        "rtspsrc location=\"rtsp://user:pw@10.0.0.9/live\" protocols=udp ! decodebin ! fakesink",
        "rtspsrc location=rtsps://cam.local/x protocols = udp ! fakesink",
        "videotestsrc ! x264enc tune=zerolatency ! mpegtsmux alignment=7 ! srtsink uri=srt://:9000 "
        "passphrase=0123456789a",
        "videotestsrc ! x264enc ! h264parse ! mpegtsmux ! hlssink2 location={hls}seg%05d.ts "
        "playlist-location={hls}stream.m3u8 max-files=6",
        "videotestsrc ! x264enc ! mpegtsmux ! hlssink location=\"{hls}part%d.ts\"",
        "libcamerasrc tuning-file=/usr/share/libcamera/ipa/rpi/vc4/imx477.json ! fakesink",
        "udpsrc port=5600 caps=\"application/x-rtp,media=video\" ! rtph264depay ! avdec_h264 ! fakesink",
    };
    for (const auto text : admitted) EXPECT_EQ(check(in_hls(text)), std::nullopt) << text;
}

TEST_F(CustomPipelineGuardTest, RefusesTheFirstOffendingTokenInPipelineOrder) {
    std::filesystem::create_directory_symlink("/etc", root_ / "hls/etc");
    struct Case {
        std::string_view text;
        std::string message;
    };
    const Case cases[] = {
        // URIs, which gst-launch-1.0 turns into sources and sinks of its own choosing.
        {"file:///etc/shadow ! file:///var/lib/brix/web/x", uri("file:///etc/shadow")},
        {"videotestsrc ! x264enc ! http://10.0.0.1/up", uri("http://10.0.0.1/up")},
        {"rtsp://cam/live ! fakesink", uri("rtsp://cam/live")},
        {"videotestsrc ! srt://:9000", uri("srt://:9000")},
        {"fd://3 ! fakesink", uri("fd://3")},
        {"videotestsrc ! a+b://x", uri("a+b://x")},
        {"videotestsrc ! /etc/cron.d/x", uri("/etc/cron.d/x")},
        {"videotestsrc ! ./x", uri("./x")},
        {"videotestsrc ! d/x", uri("d/x")},
        {"videotestsrc ! video/x-raw,a=file:///x ! fakesink", uri("video/x-raw,a=file:///x")},
        {"videotestsrc ! video/x-raw", uri("video/x-raw")},
        // Writers in properties, also with a blank before "=" and in the GObject "_" spelling.
        {"videotestsrc ! x264enc multipass-cache-file =/etc/cron.d/x", forbidden_property("multipass-cache-file=")},
        {"videotestsrc ! x265enc option-string =csv=/tmp/x", forbidden_property("option-string=")},
        {"videotestsrc ! x264enc multipass_cache_file=/x", forbidden_property("multipass_cache_file=")},
        {"videotestsrc ! x264enc dump-to-file = /x", forbidden_property("dump-to-file=")},
        {"videotestsrc ! fakesink URI=x", forbidden_property("uri=")},
        {"videotestsrc ! x264enc ! mpegtsmux ! hlssink location=/etc/cron.d/x%05d", forbidden_property("location=")},
        {"videotestsrc ! hlssink location={hls}../x%05d.ts", forbidden_property("location=")},
        {"videotestsrc ! hlssink location={hls}etc/x%05d.ts", forbidden_property("location=")},
        {"videotestsrc ! hlssink location={hls}x%s.ts", forbidden_property("location=")},
        {"videotestsrc ! hlssink location={hls}x%d%d.ts", forbidden_property("location=")},
        {"videotestsrc ! hlssink2 playlist-location={hls}x%d.m3u8", forbidden_property("playlist-location=")},
        {"videotestsrc ! hlssink2 playlist-location=stream.m3u8", forbidden_property("playlist-location=")},
        {"v4l2src device=/dev/sda ! fakesink", forbidden_property("device=")},
        {"v4l2src device=/dev/video0/../../etc/x ! fakesink", forbidden_property("device=")},
        {"libcamerasrc tuning-file=/etc/shadow ! fakesink", forbidden_property("tuning-file=")},
        {"rtspsrc location=\"file:///etc/shadow\" ! fakesink", forbidden_property("location=")},
        {"videotestsrc ! mpegtsmux ! srtsink uri=srt://:9000?x=/y", forbidden_property("uri=")},
        {"videotestsrc ! fakesink name=\"x http://10.0.0.1/y\"", forbidden_property("name=")},
        // A property belongs to the element before it, never to a link or a reference.
        {"location=/x videotestsrc", forbidden_property("location=")},
        {"videotestsrc ! tee name=t t. location=/x", forbidden_property("location=")},
        // Elements off the list, named as written in lower case.
        {"videotestsrc ! FileSink location=/tmp/x", blocked("filesink")},
        {"videotestsrc ! appsink0", blocked("appsink0")},
        {"videotestsrc ! x264enc ! mp4mux moov-recovery-file=/x", blocked("mp4mux")},
        {"videotestsrc ! x264enc ! qtmux faststart-file=/x", blocked("qtmux")},
        {"videotestsrc ! queue2 temp-template=/tmp/x temp-remove=false", blocked("queue2")},
        {"videotestsrc ! avenc_mpeg4 multipass-cache-file=/x", blocked("avenc_mpeg4")},
        {"videotestsrc ! vp8enc multipass-cache-file=/x", blocked("vp8enc")},
        {"videotestsrc ! v4l2sink device=/dev/video9", blocked("v4l2sink")},
        {"videotestsrc ! fbdevsink device=/dev/fb0", blocked("fbdevsink")},
        {"videotestsrc ! filesink ; reboot", blocked("filesink")},
        {"videotestsrc ! x264enc ! rtpbin protocols=tcp", blocked("rtpbin")},
        // Look-alikes end the name where ASCII ends.
        {"videotestsrc ! filesin\u212A location=/x", blocked("filesin")},
        {"videotestsrc \uFF01 fakesink", character("\uFF01")},
        // Characters that no token of a camera pipeline holds, in values and caps too.
        {"videotestsrc ! udpsink host=$HOST", character("$")},
        {"videotestsrc | fakesink", character("|")},
        {"videotestsrc ! fakesink ; reboot", character(";")},
        {"videotestsrc ! capsfilter caps=(x)", character("(")},
        {"videotestsrc ! video/x-raw;x/y ! fakesink", character(";")},
        {"videotestsrc ! x264enc \"multipass-cache-file\"=/x", character("\"")},
        {"videotestsrc ! fakesink name=a\\ b", character("\\")},
        {"videotestsrc name='a b' ! fakesink", character("'")},
        {"videotestsrc ! fakesink = x", forbidden_property("fakesink=")},
        {"( videotestsrc ! fakesink )", character("(")},
        // TCP transport in its written forms.
        {"rtspsrc protocols=tcp", tcp_transport("protocols")},
        {"rtspsrc protocols = tcp", tcp_transport("protocols")},
        {"rtspsrc PROTOCOLS=udp+tcp", tcp_transport("protocols")},
        {"rtspsrc rtsp-transport=TCP", tcp_transport("rtsp-transport")},
        {"rtspsrc Transport = tcp-interleaved", tcp_transport("transport")},
        // Options of gst-launch-1.0 itself, also when a quoted value hides one as its own argument.
        {"--gst-plugin-load=/tmp/evil.so videotestsrc ! fakesink", option("--gst-plugin-load=/tmp/evil.so")},
        {"videotestsrc ! fakesink -e", option("-e")},
        {"videotestsrc ! fakesink name=\"a --gst-plugin-load=/tmp/x.so\"", option("--gst-plugin-load=/tmp/x.so\"")},
        {"videotestsrc ! fakesink sync= -1", option("-1")},
    };
    for (const auto& c : cases) EXPECT_EQ(check(in_hls(c.text)), c.message) << c.text;
}

// Every live pipeline the server builds itself is one a custom pipeline may be: the lists hold
// what the built-in pipelines use.
class BuiltInPipelineGuardTest : public CustomPipelineGuardTest {
protected:
    BuiltInPipelineGuardTest() {
        std::filesystem::create_directories(root_ / "recordings");
        root_.write("usr/share/libcamera/ipa/rpi/vc4/imx477.json", "{}");
        fakes_.set_stdout("v4l2-ctl", "");
    }

    void check_all(const EncoderProbe& encoders) const {
        const PipelineSite site{Paths(root_.path()), hls_.string(), root_ / "recordings", 5800, 5900, encoders};
        using Change = std::function<void(CameraConfig&)>;
        const Change changes[] = {
            [](auto&) {},
            [](auto& c) { c.camera_type = "rtp", c.encoder_codec = "h265"; },
            [](auto& c) { c.camera_type = "rtsp", c.rtsp_url = "rtsp://admin:pw@192.168.1.10:554/live"; },
            [](auto& c) { c.camera_type = "rtsp", c.rtsp_url = "rtsp://cam/x", c.rtsp_passthrough = true; },
            [](auto& c) {
                c.camera_type = "rtsp", c.rtsp_url = "rtsps://cam/x", c.rtsp_passthrough = true, c.protocol = "srt";
            },
            [](auto& c) { c.camera_type = "usb", c.usb_device = "/dev/video2"; },
            [](auto& c) { c.camera_type = "v4l2", c.v4l2_standard = "pal"; },
            [](auto& c) { c.camera_type = "thermal"; },
            [](auto& c) {
                c.camera_type = "rpicam", c.rpicam_camera_name = "imx477", c.flip_horizontal = true,
                c.camera_zoom = 2.0F, c.tuning_file = "/usr/share/libcamera/ipa/rpi/vc4/imx477.json";
            },
            [](auto& c) { c.fec_enabled = true, c.intra_refresh = true; },
            [](auto& c) { c.protocol = "srt", c.srt_passphrase = "0123456789abc"; },
            [](auto& c) { c.protocol = "rtsp", c.encoder_codec = "h265"; },
            [](auto& c) { c.hls_enabled = false; },
        };
        for (const bool legacy_hls : {false, true}) {
            test::ScopedEnv env;
            if (legacy_hls) env.set("ZUB_CAMERA_LEGACY_HLS_PREVIEW", "1");
            for (const auto& change : changes) {
                auto config = CameraConfig::factory();
                config.camera_type = "test";
                change(config);
                const auto text = build_pipeline(site, config);
                ASSERT_TRUE(text) << text.error();
                EXPECT_EQ(check(*text), std::nullopt) << *text;
            }
        }
    }

    test::FakeHelpers fakes_{"gst-inspect-1.0", "gst-launch-1.0", "vainfo", "v4l2-ctl"};
    test::ScopedEnv env_;
};

TEST_F(BuiltInPipelineGuardTest, SoftwareEncoders) {
    check_all(EncoderProbe(Paths(root_.path())));
}

TEST_F(BuiltInPipelineGuardTest, Bcm2711HardwareEncoder) {
    root_.write("sys/firmware/devicetree/base/model", "Raspberry Pi 4 Model B Rev 1.4");
    check_all(EncoderProbe(Paths(root_.path())));
}

TEST_F(BuiltInPipelineGuardTest, VaApiEncoders) {
    env_.set("ZUB_ARCH", "x86_64");
    root_.write("dev/dri/renderD128", "");
    check_all(EncoderProbe(Paths(root_.path())));
    fakes_.set_exit_for("gst-inspect-1.0", "vah264enc", 1);
    fakes_.set_exit_for("gst-inspect-1.0", "vah265enc", 1);
    check_all(EncoderProbe(Paths(root_.path())));
}

TEST(RedactForLogTest, HidesPassphrasesAndRtspCredentialsOnly) {
    struct Case {
        std::string_view text;
        std::string_view redacted;
    };
    const Case cases[] = {
        {"srtsink uri=srt://:9000 passphrase=secret-words-1 pbkeylen=16",
         "srtsink uri=srt://:9000 passphrase=<REDACTED> pbkeylen=16"},
        {"a mypassphrase=x,y b", "a mypassphrase=<REDACTED>,y b"},
        {"passphrase=tail", "passphrase=<REDACTED>"},
        {"passphrase=a\"b passphrase=c&d passphrase=e?f passphrase=g\th passphrase=i\nj",
         "passphrase=<REDACTED>\"b passphrase=<REDACTED>&d passphrase=<REDACTED>?f passphrase=<REDACTED>\th "
         "passphrase=<REDACTED>\nj"},
        // Other spellings stay as written.
        {"srtsink passphrase:secret PASSPHRASE=secret", "srtsink passphrase:secret PASSPHRASE=secret"},
        {"rtspsrc location=\"rtsp://admin:pa55@192.168.1.10:554/live\" latency=50",
         "rtspsrc location=\"rtsp://***:***@192.168.1.10:554/live\" latency=50"},
        {"rtspsrc location=\"rtsps://u:p@cam.local/x\"", "rtspsrc location=\"rtsps://***:***@cam.local/x\""},
        {"rtspsrc location=\"rtsp://cam.local/path@x\"", "rtspsrc location=\"rtsp://cam.local/path@x\""},
        {"rtspsrc location=\"rtsp://user:pw@cam", "rtspsrc location=\"rtsp://***:***@cam"},
        // Unquoted, the address is not recognised.
        {"rtspsrc location=rtsp://user:pw@cam/x", "rtspsrc location=rtsp://user:pw@cam/x"},
        // Bytes of other scripts pass through untouched, also beside a replaced span.
        {"caméra → passphrase=geheim ✓ 日本", "caméra → passphrase=<REDACTED> ✓ 日本"},
        {"rtspsrc location=\"rtsp://ü:ß@kamera/straße\" ünd", "rtspsrc location=\"rtsp://***:***@kamera/straße\" ünd"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_for_log(c.text), c.redacted) << c.text;
}

}  // namespace
}  // namespace brix::camera
