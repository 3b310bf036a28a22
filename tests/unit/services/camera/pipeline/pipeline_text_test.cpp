/*
 * Compares the GStreamer pipeline text built from a camera configuration with the exact text
 * expected, since any change in an element or its order changes what runs. A generated pipeline
 * reads as source, encoder, then a tee whose branches are the wire, an optional HLS branch, an
 * optional preview mirror and the recording feed; the recorder is a second pipeline that reads
 * this feed, and RTSP passthrough has a text of its own without an encoder. The fixture builds
 * from a default configuration plus one change, and source_of and output_of cut the result at the
 * encoder so that each table deals with one half. Bad values end in one of two ways: some are
 * replaced or left out with a log line, others refuse the whole build.
 */
#include "services/camera/pipeline/pipeline_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "services/camera/pipeline/recording_pipeline.hpp"
#include "services/camera/pipeline/rtsp_passthrough.hpp"
#include "support/fake_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

using Change = std::function<void(CameraConfig&)>;

// Each branch starts with a queue that drops its oldest data when full, so a slow branch cannot
// hold up the others. It is full at 4 buffers or 100 ms, whichever comes first; the byte limit is
// switched off with 0.
constexpr std::string_view kQueue =
    "queue leaky=downstream max-size-buffers=4 max-size-time=100000000 max-size-bytes=0";
// The payloaders add no parameter sets of their own (config-interval=0). The parsers in front of
// them use -1, which repeats the sets with each key frame, so a receiver that joins late can still
// start decoding.
constexpr std::string_view kPay264 = "rtph264pay config-interval=0 pt=96 mtu=1200 aggregate-mode=zero-latency";
constexpr std::string_view kPay265 = "rtph265pay config-interval=0 pt=96 mtu=1200 aggregate-mode=zero-latency";
// source_of and output_of look for the encoder in the built text, so a change to the encoder
// segment has to be made here as well or both helpers stop finding their cut.
constexpr std::string_view kX264 =
    "videoconvert ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=2000 key-int-max=60 intra-refresh=false "
    "byte-stream=true threads=0 sliced-threads=true ! video/x-h264,profile=baseline ! h264parse config-interval=-1 ! "
    "video/x-h264,alignment=au,stream-format=byte-stream";
constexpr std::string_view kX265 =
    "videoconvert ! x265enc tune=zerolatency speed-preset=ultrafast bitrate=2000 key-int-max=60 ! "
    "video/x-h265,profile=main ! h265parse config-interval=-1 ! video/x-h265,alignment=au,stream-format=byte-stream";
// The test pattern is produced at the configured size and rate and goes straight to the encoder,
// without the normalising step that follows captured or decoded video.
constexpr std::string_view kTestSource =
    "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1";
// Brings whatever a device or decoder delivers to the configured size, rate and pixel format
// before it is encoded.
constexpr std::string_view kNormalised =
    "videoscale ! videoconvert ! videorate ! video/x-raw,format=NV12,width=1280,height=720,framerate=30/1";

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

// The wire's payloader carries the service's synchronisation source; every wire packet goes to
// the destination and to the loopback copy the service watches.
constexpr std::string_view kSsrc = " ssrc=1234";
// Starts with " ! " so that it can follow either the payloader or the error correction elements.
// "wire." takes up the named tee again for the second sink, the loopback copy on port 6000.
std::string to(std::string_view host) {
    return fmt::format(
        " ! tee name=wire ! udpsink host={} port=5600 sync=false async=false wire. ! udpsink host=127.0.0.1 port=6000 "
        "sync=false async=false",
        host);
}
const std::string kWire = cat({kQueue, " ! ", kPay264, kSsrc, to("127.0.0.1")});
// " t. ! " opens another branch of the tee named t. This payloader has no ssrc: only the wire
// carries the service's own number.
const std::string kMirror =
    cat({" t. ! ", kQueue, " ! ", kPay264, " ! udpsink host=127.0.0.1 port=5800 sync=false async=false"});
// The recording feed, last of every generated pipeline.
const std::string kFeed =
    cat({" t. ! ", kQueue, " ! ", kPay264, " ! udpsink host=127.0.0.1 port=5900 sync=false async=false"});
const std::string kFeed265 =
    cat({" t. ! ", kQueue, " ! ", kPay265, " ! udpsink host=127.0.0.1 port=5900 sync=false async=false"});
// This queue holds 2 buffers instead of 4. The segments and the playlist share one directory,
// which comes from the fixture's hls_dir_.
const std::string kHls =
    " t. ! queue leaky=downstream max-size-buffers=2 max-size-time=100000000 max-size-bytes=0 ! mpegtsmux ! hlssink "
    "location=/var/lib/brix/hls/segment%05d.ts playlist-location=/var/lib/brix/hls/stream.m3u8 max-files=6 "
    "target-duration=1";

// A device with no hardware encoder (no board model, not x86) and x265enc installed; a fake
// v4l2-ctl lists the capture modes.
class PipelineTextTest : public testing::Test {
protected:
    // An empty listing is the starting point: no capture mode is known and no caps are expected,
    // until a test sets a listing of its own.
    PipelineTextTest() {
        std::filesystem::create_directories(root_ / "recordings");
        fakes_.set_stdout("v4l2-ctl", "");
    }

    // Assembled anew on each call from the current members, so a test can change hls_dir_ or
    // numbering_ between two builds. The ports are 5800 for the mirror, 5900 for the recording
    // feed and 6000 for the loopback copy of the wire.
    PipelineSite site() const {
        return PipelineSite{Paths(root_.path()), hls_dir_, root_ / "recordings", 5800, 5900, encoders_, 6000,
                            numbering_};
    }

    static CameraConfig base() {
        auto config = CameraConfig::factory();
        config.camera_type = "test";
        return config;
    }

    // Builds from the base configuration with one change applied. The error is streamed only if
    // the expectation fails, so it is not read on success, and the empty fallback lets the test go
    // on after a failure.
    std::string built(const Change& change) const {
        auto config = base();
        change(config);
        auto text = build_pipeline(site(), config);
        EXPECT_TRUE(text) << text.error();
        return text.value_or("");
    }

    // The counterpart of built for configurations that must be refused. If a text comes back after
    // all, it is printed with the failure and the result is empty.
    std::string refusal(const Change& change) const {
        auto config = base();
        change(config);
        auto text = build_pipeline(site(), config);
        EXPECT_FALSE(text) << *text;
        return text ? "" : text.error();
    }

    // The source segment: what stands before the H.264 software encoder.
    std::string source_of(const Change& change) const {
        const auto text = built(change);
        // The match has to include x264enc, because the normalising step contains " ! videoconvert
        // ! " too and would otherwise cut the source short.
        const auto at = text.find(" ! videoconvert ! x264enc ");
        EXPECT_NE(at, std::string::npos) << text;
        return text.substr(0, at);
    }

    // The output segment: what follows the encoder segment.
    std::string output_of(const Change& change) const {
        const auto text = built(change);
        for (auto encoder : {kX264, kX265}) {
            const auto at = text.find(encoder);
            // The extra 3 skips the " ! " between the encoder and the output.
            if (at != std::string::npos) return text.substr(at + encoder.size() + 3);
        }
        ADD_FAILURE() << text;
        return "";
    }

    std::string recording_file() const {
        return (root_ / "recordings" / "flight_2026-01-01_10-00-00.000.mkv").string();
    }

    // Has to come before encoders_, which is constructed from its path.
    test::TempDir root_;
    test::FakeHelpers fakes_{"gst-inspect-1.0", "v4l2-ctl", "vainfo"};
    EncoderProbe encoders_{Paths(root_.path())};
    std::string hls_dir_ = "/var/lib/brix/hls/";
    // With neither a sequence number nor a timestamp to continue from, the wire payloader gets the
    // ssrc and nothing more.
    RtpNumbering numbering_{.ssrc = 1234, .next_sequence = std::nullopt, .next_timestamp = std::nullopt};
    // Captures from the start of the test, so the counts cover all builds made in it and not just
    // the latest one.
    test::LogCapture log_{"brix_server::services::camera"};
};

TEST_F(PipelineTextTest, TheDefaultTestPatternSendsToTheWireAndTheMirror) {
    // No HLS branch is expected although the default configuration has hls_enabled on: that
    // setting alone brings the mirror, and the HLS branch needs the environment variable tested
    // further down.
    EXPECT_EQ(built([](auto&) {}), cat({kTestSource, " ! ", kX264, " ! tee name=t ! ", kWire, kMirror, kFeed}));
}

const std::string kYuyv30 =
    "ioctl: VIDIOC_ENUM_FMT\n\tType: Video Capture\n\n\t[0]: 'YUYV' (YUYV 4:2:2)\n\t\tSize: Discrete 1280x720\n"
    "\t\t\tInterval: Discrete 0.033s (30.000 fps)\n\t\tSize: Discrete 640x480\n"
    "\t\t\tInterval: Discrete 0.033s (30.000 fps)\n";
const std::string kMjpg30 =
    "\t[1]: 'MJPG' (Motion-JPEG, compressed)\n\t\tSize: Discrete 1280x720\n"
    "\t\t\tInterval: Discrete 0.033s (30.000 fps)\n";

// When the device lists a usable mode, that mode is asked for in front of decodebin, and the
// normalising step behind it still delivers the configured size and rate. The norm is trimmed and
// written in upper case, but it is recognised only when all its letters have the same case: "pal"
// works, "Pal" is ignored.
TEST_F(PipelineTextTest, V4l2SourcesAskForTheDevicesOwnMode) {
    struct Case {
        std::string listing;
        Change change;
        std::string source;
    };
    const auto usb = [](CameraConfig& c) { c.camera_type = "usb"; };
    // The device's name for this format is YUYV and GStreamer's is YUY2, so the caps cannot simply
    // repeat the word from the listing.
    const std::string yuy2 = "video/x-raw,format=YUY2,width=1280,height=720";
    // A rate that is not listed shows the fallback: the listing has 30 and the configuration asks
    // for 25, so the caps name only the size and videorate produces 25/1 afterwards. If the size
    // is not listed either, the caps go too and the device is left to negotiate.
    const Case cases[] = {
        {kYuyv30, usb, cat({"v4l2src device=/dev/video0 ! ", yuy2, ",framerate=30/1 ! decodebin ! ", kNormalised})},
        // MJPG wins over raw formats whichever the listing names first.
        {kYuyv30 + kMjpg30, usb,
         cat({"v4l2src device=/dev/video0 ! image/jpeg,width=1280,height=720,framerate=30/1 ! decodebin ! ",
              kNormalised})},
        {kMjpg30 + "\t[1]: 'YUYV'\n\t\tSize: Discrete 1280x720\n\t\t\tInterval: Discrete 0.033s (30.000 fps)\n", usb,
         cat({"v4l2src device=/dev/video0 ! image/jpeg,width=1280,height=720,framerate=30/1 ! decodebin ! ",
              kNormalised})},
        // No mode at the configured rate: the size alone, without a rate.
        {kYuyv30, [](auto& c) { c.camera_type = "usb", c.framerate = 25; },
         cat({"v4l2src device=/dev/video0 ! ", yuy2,
              " ! decodebin ! videoscale ! videoconvert ! videorate ! "
              "video/x-raw,format=NV12,width=1280,height=720,framerate=25/1"})},
        // A listed 150 fps counts as 120, which a configured 150 never matches.
        {"[0]: 'YUYV'\n\tSize: Discrete 1280x720\n\tInterval: Discrete 0.007s (150.000 fps)\n",
         [](auto& c) { c.camera_type = "usb", c.framerate = 150; },
         cat({"v4l2src device=/dev/video0 ! ", yuy2,
              " ! decodebin ! videoscale ! videoconvert ! videorate ! "
              "video/x-raw,format=NV12,width=1280,height=720,framerate=150/1"})},
        // No listed format with caps of its own, or no mode of the size: no caps.
        {"[0]: 'H264'\n\tSize: Discrete 1280x720\n\tInterval: Discrete 0.033s (30.000 fps)\n", usb,
         cat({"v4l2src device=/dev/video0 ! decodebin ! ", kNormalised})},
        {"[0]: 'YUYV'\n\tSize: Discrete 1920x1080\n", usb,
         cat({"v4l2src device=/dev/video0 ! decodebin ! ", kNormalised})},
        {"", [](auto& c) { c.camera_type = "usb", c.usb_device = "  /dev/video3 "; },
         cat({"v4l2src device=/dev/video3 ! decodebin ! ", kNormalised})},
        {"", [](auto& c) { c.camera_type = "v4l2", c.v4l2_standard = " NTSC "; },
         cat({"v4l2src device=/dev/video0 norm=NTSC ! decodebin ! ", kNormalised})},
        {"", [](auto& c) { c.camera_type = "v4l2", c.v4l2_standard = "pal"; },
         cat({"v4l2src device=/dev/video0 norm=PAL ! decodebin ! ", kNormalised})},
        {"", [](auto& c) { c.camera_type = "v4l2", c.v4l2_standard = "Pal"; },
         cat({"v4l2src device=/dev/video0 ! decodebin ! ", kNormalised})},
        // The norm belongs to analogue capture only.
        {"", [](auto& c) { c.camera_type = "usb", c.v4l2_standard = "ntsc"; },
         cat({"v4l2src device=/dev/video0 ! decodebin ! ", kNormalised})},
        {kMjpg30, [](auto& c) { c.camera_type = "thermal", c.thermal_device = "/dev/video2"; },
         cat({"v4l2src device=/dev/video2 ! image/jpeg,width=1280,height=720,framerate=30/1 ! decodebin ! ",
              kNormalised})},
    };
    for (const auto& c : cases) {
        // The listing changes from case to case within one fixture, so the expected texts hold
        // only if the device is asked again at each build.
        fakes_.set_stdout("v4l2-ctl", c.listing);
        EXPECT_EQ(source_of(c.change), c.source) << c.listing;
    }
    // The first case uses the default device, and the probe has to name that same device and ask
    // for the extended listing, which carries sizes and rates.
    EXPECT_EQ(fakes_.calls("v4l2-ctl").front(), (std::vector<std::string>{"-d", "/dev/video0", "--list-formats-ext"}));
}

TEST_F(PipelineTextTest, AFailedModeProbeLeavesTheCapsOut) {
    fakes_.set_stdout("v4l2-ctl", kYuyv30);
    // The listing on stdout would match, but the exit status of 1 makes it worthless, so the
    // source has no caps and the build still succeeds.
    fakes_.set_exit("v4l2-ctl", 1);
    EXPECT_EQ(source_of([](auto& c) { c.camera_type = "usb"; }),
              cat({"v4l2src device=/dev/video0 ! decodebin ! ", kNormalised}));
}

TEST_F(PipelineTextTest, DevicePathsThatLeaveDevFallBackToTheFirstCamera) {
    std::filesystem::create_directories(root_ / "dev");
    std::filesystem::create_directories(root_ / "etc");
    root_.write("dev/video1", "");
    // Two links under the test's own /dev: "camera" ends at a device inside it, "escape" at a
    // directory outside. They tell a harmless link from one that leaves /dev once it is resolved.
    std::filesystem::create_symlink(root_ / "dev/video1", root_ / "dev/camera");
    std::filesystem::create_symlink(root_ / "etc", root_ / "dev/escape");
    struct Case {
        Change change;
        std::string device;
        std::string warning;
    };
    // An empty path and an unset one both end at /dev/video0, but only the empty one logs a
    // warning. Type "v4l2" reads usb_device as well, and an absent device under /dev/ is kept as
    // written.
    const Case cases[] = {
        {[](auto& c) { c.camera_type = "usb", c.usb_device = "/dev/../etc/passwd"; }, "/dev/video0",
         "Device path traversal attempt: /dev/../etc/passwd, using default"},
        {[](auto& c) { c.camera_type = "usb", c.usb_device = "/tmp/x"; }, "/dev/video0",
         "Invalid thermal device path: /tmp/x, using default"},
        {[](auto& c) { c.camera_type = "thermal", c.thermal_device = ""; }, "/dev/video0",
         "Invalid thermal device path: , using default"},
        {[](auto& c) { c.camera_type = "v4l2", c.usb_device = "/dev/escape"; }, "/dev/video0",
         "Device path traversal attempt: /dev/escape resolved to /etc, using default"},
        // A link that stays under /dev/ is used as written; so is an absent device.
        {[](auto& c) { c.camera_type = "usb", c.usb_device = "/dev/camera"; }, "/dev/camera", ""},
        {[](auto& c) { c.camera_type = "usb", c.usb_device = "/dev/video9"; }, "/dev/video9", ""},
        {[](auto& c) { c.camera_type = "thermal", c.thermal_device.reset(); }, "/dev/video0", ""},
    };
    const auto warnings = [&] {
        std::vector<std::string> out;
        for (const auto& line : log_.lines()) {
            // Captured lines begin with their level; "warning " is 8 characters long, and what
            // remains is the message alone.
            if (line.starts_with("warning ")) out.push_back(line.substr(8));
        }
        return out;
    };
    for (const auto& c : cases) {
        // The log grows over all cases, so the earlier number of warnings marks where this case's
        // own begin. The comparison then also fails on a warning that was not expected, which a
        // count of one message would miss.
        const auto before = warnings().size();
        EXPECT_EQ(source_of(c.change), cat({"v4l2src device=", c.device, " ! decodebin ! ", kNormalised}));
        const auto now = warnings();
        const std::vector<std::string> added(now.begin() + static_cast<std::ptrdiff_t>(before), now.end());
        EXPECT_EQ(added, c.warning.empty() ? std::vector<std::string>{} : std::vector{c.warning}) << c.device;
    }
}

TEST_F(PipelineTextTest, CsiChainWithNameTuningFlipAndZoom) {
    std::filesystem::create_directories(root_ / "usr/share/libcamera/ipa/rpi/vc4");
    // The tuning file is looked up below the test's root, while the pipeline text and the log keep
    // the path as configured.
    root_.write("usr/share/libcamera/ipa/rpi/vc4/imx477.json", "{}");
    const std::string head = "libcamerasrc";
    const std::string caps =
        " ! videoconvert ! videoscale ! videorate ! video/x-raw,width=1280,height=720,framerate=30/1,format=NV12";
    // Crops the same amount from opposite edges, which keeps the picture centred, and then scales
    // back to the full size so that the encoder sees no change of format.
    const auto crop = [](int top, int left) {
        return fmt::format(
            " ! videocrop top={0} bottom={0} left={1} right={1} ! videoscale ! "
            "video/x-raw,width=1280,height=720,format=NV12",
            top, left);
    };
    struct Case {
        Change change;
        std::string source;
    };
    // Takes the change by value, because the returned function outlives this call. The camera type
    // is set first and the case's own change is applied on top of it.
    const auto rpicam = [](Change more) {
        return [more](CameraConfig& c) {
            c.camera_type = "rpicam";
            more(c);
        };
    };
    // The crop is half of what the zoom cuts off, rounded down to an even number. Zoom 1.5 on
    // 1280x720 leaves about 853x480, so 120 lines go at the top and 213 columns at the left, which
    // become 212. Zoom 10 counts as 4: 720 / 4 is 180, and (720 - 180) / 2 gives 270. Factors of
    // 1.01 or less, NaN and infinity give no crop, and a flip comes before the crop.
    const Case cases[] = {
        {rpicam([](auto&) {}), head + caps},
        {rpicam([](auto& c) { c.rpicam_camera_name = " /base/soc/i2c0mux/i2c@1/imx477@1a "; }),
         head + " camera-name=/base/soc/i2c0mux/i2c@1/imx477@1a" + caps},
        {rpicam([](auto& c) { c.rpicam_camera_name = "imx 477"; }), head + caps},
        {rpicam([](auto& c) { c.rpicam_camera_name = "imx;477"; }), head + caps},
        {rpicam([](auto& c) { c.tuning_file = "/usr/share/libcamera/ipa/rpi/vc4/imx477.json"; }),
         head + " tuning-file=/usr/share/libcamera/ipa/rpi/vc4/imx477.json" + caps},
        {rpicam([](auto& c) { c.tuning_file = "/usr/share/libcamera/ipa/rpi/vc4/missing.json"; }), head + caps},
        {rpicam([](auto& c) { c.tuning_file = "/usr/share/libcamera/ipa/rpi/../../../../etc/x.json"; }), head + caps},
        {rpicam([](auto& c) { c.flip_horizontal = c.flip_vertical = true; }),
         head + caps + " ! videoflip method=rotate-180"},
        {rpicam([](auto& c) { c.flip_horizontal = true; }), head + caps + " ! videoflip method=horizontal-flip"},
        {rpicam([](auto& c) { c.flip_vertical = true; }), head + caps + " ! videoflip method=vertical-flip"},
        {rpicam([](auto& c) { c.camera_zoom = 2.0F; }), head + caps + crop(180, 320)},
        {rpicam([](auto& c) { c.camera_zoom = 1.5F; }), head + caps + crop(120, 212)},
        {rpicam([](auto& c) { c.camera_zoom = 1.01F; }), head + caps},
        {rpicam([](auto& c) { c.camera_zoom = 1.02F; }), head + caps + crop(6, 12)},
        {rpicam([](auto& c) { c.camera_zoom = 10.0F; }), head + caps + crop(270, 480)},
        {rpicam([](auto& c) { c.camera_zoom = 0.5F; }), head + caps},
        {rpicam([](auto& c) { c.camera_zoom = std::numeric_limits<float>::quiet_NaN(); }), head + caps},
        {rpicam([](auto& c) { c.camera_zoom = std::numeric_limits<float>::infinity(); }), head + caps},
        {rpicam([](auto& c) { c.flip_vertical = true, c.camera_zoom = 4.0F; }),
         head + caps + " ! videoflip method=vertical-flip" + crop(270, 480)},
    };
    for (const auto& c : cases) EXPECT_EQ(source_of(c.change), c.source);
    // An unusable camera name or tuning file is left out and logged, and the camera still starts
    // with its defaults. Each bad value appears in a single case, hence exactly one line for each.
    EXPECT_EQ(log_.count("Ignoring unsafe libcamera camera-name \"imx 477\""), 1U);
    EXPECT_EQ(log_.count("Ignoring unsafe libcamera camera-name \"imx;477\""), 1U);
    EXPECT_EQ(log_.count("libcamera tuning file \"/usr/share/libcamera/ipa/rpi/vc4/missing.json\" does not exist; "
                         "falling back to auto-select"),
              1U);
    EXPECT_EQ(log_.count("Ignoring unsafe libcamera tuning file path "
                         "\"/usr/share/libcamera/ipa/rpi/../../../../etc/x.json\""),
              1U);
    // At least one and not exactly one, since the cases above build many pipelines. The initial
    // 2000000 bps is the same rate as the encoder's bitrate=2000, which is given in kbit/s.
    EXPECT_GE(log_.count("Adaptive bitrate enabled: initial=2000000bps, range=500000..5000000bps"), 1U);
}

TEST_F(PipelineTextTest, ZoomNeedsAFrameOfFourPixels) {
    const auto zoomed = [](int width) {
        return [width](CameraConfig& c) {
            c.camera_type = "rpicam", c.camera_zoom = 2.0F, c.resolution_width = width, c.resolution_height = 4;
        };
    };
    // Below four pixels the crop is left out altogether. At 4x4 with zoom 2 it would be (4 - 2) /
    // 2 = 1 on each side, which rounds down to an even 0, so the element is there but takes
    // nothing away.
    EXPECT_EQ(built(zoomed(3)).find("videocrop"), std::string::npos);
    EXPECT_NE(built(zoomed(4)).find("videocrop top=0 bottom=0 left=0 right=0"), std::string::npos);
}

TEST_F(PipelineTextTest, RtpRtspAndFallbackSources) {
    const std::string rtp_tail = cat({" ! ", kNormalised});
    struct Case {
        Change change;
        std::string source;
    };
    // Listen ports are clamped into 1 to 65535, so 0 becomes 1 and 70000 becomes 65535. An RTSP
    // address is trimmed and quoted. A blank or missing one yields the test pattern, even with
    // passthrough on, and then goes through the encoder as usual; these two cases are the two log
    // lines counted below.
    const Case cases[] = {
        {[](auto& c) { c.camera_type = "rtp", c.rtp_listen_port = 0; },
         "udpsrc port=1 caps=\"application/x-rtp,media=video,encoding-name=H264,payload=96\" ! rtpjitterbuffer "
         "latency=50 drop-on-latency=true ! rtph264depay ! h264parse config-interval=-1 ! avdec_h264" +
             rtp_tail},
        {[](auto& c) { c.camera_type = "rtp", c.rtp_listen_port = 70000; },
         "udpsrc port=65535 caps=\"application/x-rtp,media=video,encoding-name=H264,payload=96\" ! rtpjitterbuffer "
         "latency=50 drop-on-latency=true ! rtph264depay ! h264parse config-interval=-1 ! avdec_h264" +
             rtp_tail},
        {[](auto& c) { c.camera_type = "rtsp", c.rtsp_url = " rtsp://10.1.1.9:554/live "; },
         cat({"rtspsrc location=\"rtsp://10.1.1.9:554/live\" latency=50 drop-on-latency=true protocols=udp ! "
              "rtpjitterbuffer latency=50 drop-on-latency=true ! decodebin ! ",
              kNormalised})},
        {[](auto& c) { c.camera_type = "rtsp", c.rtsp_url = "  "; }, std::string(kTestSource)},
        {[](auto& c) { c.camera_type = "rtsp", c.rtsp_url.reset(), c.rtsp_passthrough = true; },
         std::string(kTestSource)},
    };
    for (const auto& c : cases) EXPECT_EQ(source_of(c.change), c.source);
    EXPECT_EQ(log_.count("rtsp_url is empty on camera_type=rtsp; substituting test pattern"), 2U);

    // H.265 in, H.264 out when the encoder says so only by its exact name.
    const auto h265 = built([](auto& c) { c.camera_type = "rtp", c.encoder_codec = "h265"; });
    // The codec setting applies to both ends here: the depayloader, parser and decoder of the
    // incoming stream change along with the encoder.
    EXPECT_TRUE(h265.starts_with(
        "udpsrc port=5600 caps=\"application/x-rtp,media=video,encoding-name=H265,payload=96\" ! rtpjitterbuffer "
        "latency=50 drop-on-latency=true ! rtph265depay ! h265parse config-interval=-1 ! avdec_h265 ! " +
        std::string(kNormalised) + " ! " + std::string(kX265)))
        << h265;
}

TEST_F(PipelineTextTest, AnUnknownCameraTypeFallsBackByArchitecture) {
    test::ScopedEnv env;
    // Camera types are matched by exact case, so "Rpicam" is unknown even though "rpicam" is a
    // valid type.
    const auto unknown = [](CameraConfig& c) { c.camera_type = "Rpicam"; };
    // The variable overrides the detected architecture. On x86_64 the fallback is the test
    // pattern; with the variable removed, the same type falls back to libcamerasrc.
    env.set("ZUB_ARCH", "x86_64");
    EXPECT_EQ(source_of(unknown), kTestSource);
    EXPECT_EQ(log_.count("Unknown camera_type 'Rpicam', falling back to test pipeline because Raspberry Pi CSI is "
                         "unsupported on this host"),
              1U);
    env.unset("ZUB_ARCH");
    EXPECT_TRUE(source_of(unknown).starts_with("libcamerasrc ! "));
    EXPECT_EQ(log_.count("Unknown camera_type 'Rpicam', falling back to rpicam pipeline"), 1U);
}

TEST_F(PipelineTextTest, OutputBranches) {
    const std::string udp_sink = to("127.0.0.1");
    // SRT carries an MPEG transport stream instead of RTP, so this branch has no payloader and no
    // ssrc. alignment=7 groups seven 188-byte packets, 1316 bytes, into one buffer.
    const std::string srt =
        "mpegtsmux alignment=7 ! srtsink uri=srt://:5600 latency=150 mode=listener wait-for-connection=false";
    struct Case {
        Change change;
        std::string output;
    };
    // Every output leaves through the tee, the recording feed last.
    const std::string tee = "tee name=t ! ";
    // Turning hls_enabled off removes the mirror but never the recording feed. Error correction
    // sits between the wire payloader and its sinks and is added for H.264 only; with h265 the
    // setting has no effect. An empty SRT passphrase counts as none, and a real one also sets the
    // key length. An IPv6 host loses its brackets, whereas a lone "[" is passed on unchanged.
    const Case cases[] = {
        {[](auto& c) { c.hls_enabled = false; }, cat({tee, kWire, kFeed})},
        {[](auto& c) { c.hls_enabled = false, c.fec_enabled = true; },
         cat({tee, kQueue, " ! ", kPay264, kSsrc, " ! rtpulpfecenc pt=122 percentage=25 ! rtpredenc pt=121", udp_sink,
              kFeed})},
        {[](auto& c) { c.hls_enabled = false, c.fec_enabled = true, c.encoder_codec = "h265"; },
         cat({tee, kQueue, " ! ", kPay265, kSsrc, udp_sink, kFeed265})},
        {[](auto& c) { c.fec_enabled = true, c.fec_percentage = 40; },
         cat({tee, kQueue, " ! ", kPay264, kSsrc, " ! rtpulpfecenc pt=122 percentage=40 ! rtpredenc pt=121", udp_sink,
              kMirror, kFeed})},
        {[](auto& c) { c.encoder_codec = "h265"; },
         cat({tee, kQueue, " ! ", kPay265, kSsrc, udp_sink, " t. ! ", kQueue, " ! ", kPay265,
              " ! udpsink host=127.0.0.1 port=5800 sync=false async=false", kFeed265})},
        {[](auto& c) { c.hls_enabled = false, c.protocol = "srt"; }, cat({tee, kQueue, " ! ", srt, kFeed})},
        {[](auto& c) { c.hls_enabled = false, c.protocol = "srt", c.srt_passphrase = ""; },
         cat({tee, kQueue, " ! ", srt, kFeed})},
        {[](auto& c) { c.hls_enabled = false, c.protocol = "srt", c.srt_passphrase = "correct-horse-42"; },
         cat({tee, kQueue, " ! ", srt, " passphrase=correct-horse-42 pbkeylen=16", kFeed})},
        {[](auto& c) { c.protocol = "srt", c.srt_latency = 400; },
         cat({tee, kQueue,
              " ! mpegtsmux alignment=7 ! srtsink uri=srt://:5600 latency=400 mode=listener wait-for-connection=false",
              kMirror, kFeed})},
        {[](auto& c) { c.hls_enabled = false, c.destination_host = "[fe80::1]"; },
         cat({tee, kQueue, " ! ", kPay264, kSsrc, to("fe80::1"), kFeed})},
        {[](auto& c) { c.hls_enabled = false, c.destination_host = "["; },
         cat({tee, kQueue, " ! ", kPay264, kSsrc, to("["), kFeed})},
        // Forward error correction belongs to plain UDP only; "rtsp" has no host to send to.
        {[](auto& c) { c.hls_enabled = false, c.protocol = "rtsp", c.fec_enabled = true; },
         cat({tee, kQueue, " ! fakesink sync=false async=false silent=true", kFeed})},
        {[](auto& c) { c.protocol = "rtsp"; },
         cat({tee, kQueue, " ! fakesink sync=false async=false silent=true", kMirror, kFeed})},
        // A codec the preview cannot carry gets the HLS branch and no mirror; it is encoded as H.264.
        {[](auto& c) { c.encoder_codec = "H265"; }, cat({tee, kWire, kHls, kFeed})},
    };
    for (const auto& c : cases) EXPECT_EQ(output_of(c.change), c.output);
    // Two cases above choose "rtsp" and each is built once, which makes two warnings.
    EXPECT_EQ(log_.count("rtsp protocol selected on subprocess pipeline (standard variant) \u2014 wire branch is a "
                         "fakesink, no external clients will see video. Use the vantor build for an actual RTSP "
                         "server, or pick udp/srt."),
              2U);
}

TEST_F(PipelineTextTest, OnlyTheWirePayloaderTakesUpTheStreamWhereTheLastEnded) {
    // Values near the top of their ranges: 65535 is the last 16-bit sequence number, and
    // 4000000000 fits 32 bits only when unsigned. Signed or narrower handling would change the
    // text.
    numbering_ = {.ssrc = 1234, .next_sequence = 65535, .next_timestamp = 4000000000};
    const auto numbered = cat({kPay264, " ssrc=1234 seqnum-offset=65535 timestamp-offset=4000000000"});
    EXPECT_EQ(output_of([](auto&) {}),
              cat({"tee name=t ! ", kQueue, " ! ", numbered, to("127.0.0.1"), kMirror, kFeed}));
    // With error correction the offsets still belong to the payloader, and the elements after it
    // stay as they were.
    EXPECT_EQ(output_of([](auto& c) { c.hls_enabled = false, c.fec_enabled = true; }),
              cat({"tee name=t ! ", kQueue, " ! ", numbered, " ! rtpulpfecenc pt=122 percentage=25 ! rtpredenc pt=121",
                   to("127.0.0.1"), kFeed}));
}

TEST_F(PipelineTextTest, LegacyHlsPreviewFollowsTheEnvironmentAtEveryBuild) {
    test::ScopedEnv env;
    const auto defaults = [](CameraConfig&) {};
    // The value is trimmed and compared without regard to case. "2", the empty string and "off"
    // all leave the branch out, so being set is not enough.
    for (const auto& value : {"1", "on", " Yes ", "TRUE"}) {
        env.set("ZUB_CAMERA_LEGACY_HLS_PREVIEW", value);
        EXPECT_EQ(output_of(defaults), cat({"tee name=t ! ", kWire, kHls, kMirror, kFeed})) << value;
    }
    for (const auto& value : {"2", "", "off"}) {
        env.set("ZUB_CAMERA_LEGACY_HLS_PREVIEW", value);
        EXPECT_EQ(output_of(defaults), cat({"tee name=t ! ", kWire, kMirror, kFeed})) << value;
    }
    // The configuration outranks the variable: with hls_enabled off, neither the HLS branch nor
    // the mirror is built.
    env.set("ZUB_CAMERA_LEGACY_HLS_PREVIEW", "1");
    EXPECT_EQ(output_of([](auto& c) { c.hls_enabled = false; }), cat({"tee name=t ! ", kWire, kFeed}));

    // The pipeline is one line of text split at blanks, so a directory with a blank in it would
    // break the element apart. Only the HLS branch is given up; the wire, the mirror and the feed
    // are still built.
    hls_dir_ = "/var/lib/brix/my hls/";
    EXPECT_EQ(output_of(defaults), cat({"tee name=t ! ", kWire, kMirror, kFeed}));
    EXPECT_EQ(log_.count("Disabling HLS: pipeline path contains unsafe characters: /var/lib/brix/my hls/"), 1U);
}

TEST_F(PipelineTextTest, TheRecordingsOwnPipelineReadsTheFeedIntoMatroska) {
    const auto file = recording_file();
    // Expected text for either codec. Placeholder 0 is the upper-case name for the caps, 1 the
    // lower-case name inside the element names, and 2 the keyframe option that only the H.264
    // depayloader gets. The port has to equal that of the recording feed.
    const auto recorder = [&](std::string_view codec) {
        return fmt::format(
            "udpsrc address=127.0.0.1 port=5900 buffer-size=8388608 "
            "caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name={0},payload=96\" ! rtpjitterbuffer "
            "latency=200 ! rtp{1}depay{2} ! {1}parse ! matroskamux ! filesink location={3}",
            codec == "h265" ? "H265" : "H264", codec, codec == "h265" ? "" : " wait-for-keyframe=true", file);
    };
    auto config = base();
    EXPECT_EQ(recorder_pipeline(site().recordings_dir, config, file, 5900), recorder("h264"));
    config.encoder_codec = "h265";
    EXPECT_EQ(recorder_pipeline(site().recordings_dir, config, file, 5900), recorder("h265"));

    // Unlike an unsafe HLS directory, an unsafe recording path is an error: without its file this
    // pipeline would have nothing to do.
    const auto blank = (root_ / "recordings" / "my flight.mkv").string();
    EXPECT_EQ(recorder_pipeline(site().recordings_dir, config, blank, 5900).error(),
              "pipeline path contains unsafe characters: " + blank);
}

TEST_F(PipelineTextTest, ValuesThatWouldBreakOutOfTheTextRefuseTheBuild) {
    const std::string rtsp_rule =
        "rtsp_url must be a rtsp:// or rtsps:// URL with no shell metachars (example: "
        "rtsp://192.168.144.25:8554/main.264)";
    // A case with a recording path goes to recorder_pipeline, and one without goes to
    // build_pipeline.
    struct Case {
        Change change;
        std::optional<std::string> recording;
        std::string message;
    };
    // The device cases here differ from those that fall back to /dev/video0: a blank, a tab or
    // "$(" could change the pipeline itself, so nothing is built. The recording path is judged
    // after ".." is taken into account, so starting with the recordings directory is not enough,
    // and passthrough does not lift the check.
    const Case cases[] = {
        {[](auto& c) { c.camera_type = "usb", c.usb_device = "/dev/video0 ! filesink"; }, std::nullopt,
         "usb_device contains invalid characters"},
        {[](auto& c) { c.camera_type = "v4l2", c.usb_device = "/dev/video0\tx"; }, std::nullopt,
         "usb_device contains invalid characters"},
        {[](auto& c) { c.camera_type = "thermal", c.thermal_device = "/dev/vid$(reboot)"; }, std::nullopt,
         "thermal_device contains invalid characters"},
        {[](auto& c) { c.camera_type = "rtsp", c.rtsp_url = "rtsp://cam/\" ! filesink location=/etc/x"; }, std::nullopt,
         rtsp_rule},
        {[](auto& c) { c.camera_type = "rtsp", c.rtsp_url = "http://cam/", c.rtsp_passthrough = true; }, std::nullopt,
         rtsp_rule},
        {[](auto& c) { c.recording_prefix = "../../etc"; }, recording_file(),
         "recording_prefix must be alphanumeric, underscore, or dash only"},
        {[](auto&) {}, (root_ / "recordings" / ".." / "escaped.mkv").string(),
         "recording path " + (root_ / "recordings" / ".." / "escaped.mkv").string() +
             " is outside the recordings directory"},
        {[](auto&) {}, "/tmp/elsewhere.mkv", "recording path /tmp/elsewhere.mkv is outside the recordings directory"},
        {[](auto& c) { c.camera_type = "rtsp", c.rtsp_url = "rtsp://cam/x", c.rtsp_passthrough = true; },
         "/tmp/elsewhere.mkv", "recording path /tmp/elsewhere.mkv is outside the recordings directory"},
    };
    for (const auto& c : cases) {
        if (!c.recording) {
            EXPECT_EQ(refusal(c.change), c.message);
            continue;
        }
        auto config = base();
        c.change(config);
        const auto text = recorder_pipeline(site().recordings_dir, config, *c.recording, 5900);
        // A text that was accepted by mistake compares as empty, which matches none of the
        // messages and fails the case.
        EXPECT_EQ(text ? "" : text.error(), c.message);
    }
}

TEST_F(PipelineTextTest, RtspPassthroughForwardsTheCamerasOwnStream) {
    // Sets up a valid passthrough camera first, so a case lists only what differs. The change is
    // held by value because the returned function is used after this call.
    const auto passthrough = [](Change more) {
        return [more](CameraConfig& c) {
            c.camera_type = "rtsp", c.rtsp_url = "rtsp://192.168.144.25:8554/main.264", c.rtsp_passthrough = true;
            more(c);
        };
    };
    const std::string pay264(kPay264);
    const std::string pay265(kPay265);
    // The incoming stream is depayloaded and parsed but not decoded, then split by a tee named
    // enc. The two latencies are parameters because they depend on the outputs chosen.
    const auto head = [](int source, int jitter, bool h265) {
        return fmt::format(
            "rtspsrc location=\"rtsp://192.168.144.25:8554/main.264\" latency={} drop-on-latency=true protocols=udp ! "
            "rtpjitterbuffer latency={} drop-on-latency=true ! {} ! tee name=enc ",
            source, jitter,
            h265 ? "rtph265depay ! h265parse config-interval=-1 ! video/x-h265,alignment=au,stream-format=byte-stream"
                 : "rtph264depay ! h264parse config-interval=-1 ! video/x-h264,alignment=au,stream-format=byte-stream");
    };
    const auto wire = [&](const std::string& pay, std::string_view host = "127.0.0.1") {
        return cat({" enc. ! ", kQueue, " ! ", pay, kSsrc, to(host)});
    };
    const auto mirror = [&](const std::string& pay) {
        return cat({" enc. ! ", kQueue, " ! ", pay, " ! udpsink host=127.0.0.1 port=5800 sync=false async=false"});
    };
    // In a passthrough pipeline the feed stands before the mirror, the reverse of the generated
    // one.
    const auto feed = [&](const std::string& pay) {
        return cat({" enc. ! ", kQueue, " ! ", pay, " ! udpsink host=127.0.0.1 port=5900 sync=false async=false"});
    };
    struct Case {
        Change change;
        std::string text;
    };
    // Source and jitter buffer latency are 50 and 50 for UDP with the mirror on. They are 75 and
    // 100 for UDP with hls_enabled off and the browser preview or inference requested, and 100 and
    // 200 for the SRT and RTSP cases.
    const Case cases[] = {
        {passthrough([](auto&) {}), head(50, 50, false) + wire(pay264) + feed(pay264) + mirror(pay264)},
        {passthrough([](auto& c) { c.hls_enabled = false, c.passthrough_browser_preview = true; }),
         head(75, 100, false) + wire(pay264) + feed(pay264)},
        // The SDP announces forward error correction whenever it is on, so the passthrough sends it too.
        {passthrough([](auto& c) { c.hls_enabled = false, c.passthrough_inference = true, c.fec_enabled = true; }),
         head(75, 100, false) +
             cat({" enc. ! ", kQueue, " ! ", pay264, kSsrc, " ! rtpulpfecenc pt=122 percentage=25 ! rtpredenc pt=121",
                  to("127.0.0.1")}) +
             feed(pay264)},
        {passthrough([](auto& c) { c.encoder_codec = "h265", c.destination_host = "[::1]"; }),
         head(50, 50, true) + wire(pay265, "::1") + feed(pay265) + mirror(pay265)},
        {passthrough([](auto& c) { c.protocol = "srt", c.srt_passphrase = "correct-horse-42"; }),
         head(100, 200, false) +
             cat({" enc. ! ", kQueue,
                  " ! mpegtsmux alignment=7 ! srtsink uri=srt://:5600 latency=150 mode=listener "
                  "wait-for-connection=false "
                  "passphrase=correct-horse-42 pbkeylen=16"}) +
             feed(pay264) + mirror(pay264)},
        {passthrough([](auto& c) { c.protocol = "rtsp", c.hls_enabled = false; }),
         head(100, 200, false) + cat({" enc. ! ", kQueue, " ! fakesink sync=false async=false silent=true"}) +
             feed(pay264)},
    };
    // These go through build_pipeline, so they also show that it hands over to the passthrough
    // text on its own when the setting is on.
    for (const auto& c : cases) EXPECT_EQ(built(c.change), c.text);
    EXPECT_EQ(log_.count("rtsp protocol selected on subprocess pipeline"), 1U);
    // The camera's stream is never decoded or encoded again.
    EXPECT_TRUE(fakes_.calls("gst-inspect-1.0").empty());
}

TEST_F(PipelineTextTest, PassthroughHlsOnlyForH264WithLegacyPreview) {
    test::ScopedEnv env;
    env.set("ZUB_CAMERA_LEGACY_HLS_PREVIEW", "1");
    auto config = base();
    config.camera_type = "rtsp", config.rtsp_url = "rtsp://cam.local/x", config.rtsp_passthrough = true;
    // The HLS branch comes last in the passthrough text, after the mirror, and for that reason it
    // is checked with ends_with.
    const std::string hls =
        " enc. ! queue leaky=downstream max-size-buffers=2 max-size-time=100000000 "
        "max-size-bytes=0 ! mpegtsmux ! hlssink location=/var/lib/brix/hls/segment%05d.ts "
        "playlist-location=/var/lib/brix/hls/stream.m3u8 max-files=6 target-duration=1";
    EXPECT_TRUE(build_rtsp_passthrough_pipeline(site(), config)->ends_with(hls));

    // The variable is still set, so the missing hlssink is due to the codec alone.
    config.encoder_codec = "h265";
    EXPECT_EQ(build_rtsp_passthrough_pipeline(site(), config)->find("hlssink"), std::string::npos);
    EXPECT_EQ(log_.count("RTSP passthrough: legacy HLS branch disabled \u2014 codec=h265 and HEVC-in-HLS is "
                         "Safari-only. Web preview should use WebRTC; set the camera to H.264 in its app if the "
                         "browser cannot decode HEVC."),
              1U);

    // Back to H.264, so that the ";" in the directory is the only reason left for dropping the
    // branch. As in the generated pipeline, the rest of the text is still built.
    config.encoder_codec = "h264";
    hls_dir_ = "/var/lib/brix/h;s/";
    EXPECT_EQ(build_rtsp_passthrough_pipeline(site(), config)->find("hlssink"), std::string::npos);
    EXPECT_EQ(log_.count("Disabling HLS on passthrough: pipeline path contains unsafe characters: /var/lib/brix/h;s/"),
              1U);
}

// The id is the content of the parentheses that end a line, and it has to match in full and by
// exact case. Blanks after the closing parenthesis and around the wanted id are ignored, a sensor
// name such as "imx477" is not an id, and a blank id matches nothing.
TEST(ListingHasCameraTest, MatchesTheIdInTheLastParentheses) {
    const std::string listing =
        "Available cameras\n-----------------\n0 : imx477 [4056x3040 12-bit RGGB] "
        "(/base/soc/i2c0mux/i2c@1/imx477@1a)\n    Modes: 'SRGGB10_CSI2P' : 1332x990 [120.05 fps - (696, 528)/2664x1980 "
        "crop]\n1 : ov5647 [2592x1944] (/base/soc/i2c0mux/i2c@0/ov5647@36)  \n";
    EXPECT_TRUE(listing_has_camera(listing, "/base/soc/i2c0mux/i2c@1/imx477@1a"));
    EXPECT_TRUE(listing_has_camera(listing, " /base/soc/i2c0mux/i2c@0/ov5647@36 "));
    EXPECT_FALSE(listing_has_camera(listing, "imx477"));
    EXPECT_FALSE(listing_has_camera(listing, "/base/soc/i2c0mux/i2c@1/IMX477@1a"));
    EXPECT_FALSE(listing_has_camera(listing, "2664x1980 crop"));  // the line does not end in ")"
    EXPECT_FALSE(listing_has_camera(listing, "  "));
    EXPECT_FALSE(listing_has_camera("", "x"));
}

}  // namespace
}  // namespace brix::camera
