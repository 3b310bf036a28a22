// The camera service over the real gst-launch-1.0: the test pattern goes to loopback sockets of
// the test, never to the factory destination.
#include "services/camera/camera_service.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "clock/clock.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/rtp_receiver.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

// The gst-launch-1.0 processes this test process has started and not yet reaped (zombies too).
std::vector<pid_t> pipeline_children() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = test::read_file(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        const auto fields = stat.substr(close + 4);  // after ") S "
        const auto parent = std::stol(fields.substr(0, fields.find(' ')));
        if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == "gst-launch-1.0") {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

class CameraServiceRunTest : public testing::Test {
protected:
    // The mirror port is read as the service is built.
    CameraServiceRunTest() {
        env_.set("ZUB_CAMERA_WEBRTC_RTP_PORT", std::to_string(mirror_.port()));
        camera_ = std::make_unique<CameraService>(system_clock(), Paths(root_.path()), encoders_);
    }

    CameraConfig test_pattern() const {
        auto c = CameraConfig::factory();
        c.camera_type = "test";
        c.protocol = "udp";
        c.resolution_width = 320;
        c.resolution_height = 240;
        c.framerate = 30;
        c.bitrate = 500000;
        c.keyframe_interval = 1;
        c.destination_host = "127.0.0.1";
        c.destination_port = wire_.port();
        c.hls_enabled = true;  // feeds the preview mirror
        return c;
    }

    CameraResult start(const CameraConfig& config) {
        const auto held = camera_->lock_lifecycle();
        return camera_->start(held, config);
    }

    test::TempDir root_;
    test::RtpReceiver wire_;
    test::RtpReceiver mirror_;
    test::ScopedEnv env_;
    EncoderProbe encoders_{Paths(root_.path())};
    std::unique_ptr<CameraService> camera_;
};

TEST_F(CameraServiceRunTest, StartSendsRtpRestartRunsANewChildStopLeavesNone) {
    const auto stale = root_.write("var/lib/brix/hls/old00001.ts", "stale");
    const auto started = start(test_pattern());
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(std::filesystem::exists(stale));
    const auto first = wire_.wait_datagram();
    ASSERT_TRUE(first);
    EXPECT_TRUE(mirror_.wait_datagram());
    EXPECT_TRUE(camera_->is_running());
    EXPECT_GT(camera_->started_at(), 0);
    const auto before = pipeline_children();
    ASSERT_EQ(before.size(), 1U);

    auto slower = test_pattern();
    slower.bitrate = 400000;
    const auto restarted = camera_->restart(slower);
    ASSERT_TRUE(restarted) << restarted.error();
    const auto after = pipeline_children();
    ASSERT_EQ(after.size(), 1U);
    EXPECT_NE(after.front(), before.front());
    wire_.drain();
    const auto next = wire_.wait_datagram();
    ASSERT_TRUE(next);
    EXPECT_NE(test::rtp_ssrc(*next), test::rtp_ssrc(*first));
    EXPECT_FALSE(camera_->config_needs_restart(slower));
    EXPECT_TRUE(camera_->config_needs_restart(test_pattern()));

    const test::LogCapture log("brix_server::services::camera");
    ASSERT_TRUE(camera_->stop());
    EXPECT_FALSE(camera_->is_running());
    EXPECT_TRUE(pipeline_children().empty());
    EXPECT_EQ(log.count("Camera pipeline stopped"), 1U);
    EXPECT_EQ(log.count("did not exit"), 0U);
    // What ran last is still what a new configuration is compared with.
    EXPECT_FALSE(camera_->config_needs_restart(slower));
}

TEST_F(CameraServiceRunTest, APipelineThatCannotLinkIsAStartErrorWithItsOwnWords) {
    auto config = test_pattern();
    config.custom_pipeline = "videotestsrc ! audioconvert ! fakesink";
    const auto started = start(config);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("GStreamer pipeline exited during start: ")) << started.error();
    EXPECT_NE(started.error().find("could not link"), std::string::npos) << started.error();
    EXPECT_FALSE(camera_->is_running());
    EXPECT_TRUE(pipeline_children().empty());
    EXPECT_TRUE(camera_->config_needs_restart(config));
}

TEST_F(CameraServiceRunTest, AChildThatEndsByItselfIsReportedOnceAndReaped) {
    auto config = test_pattern();
    config.custom_pipeline = "videotestsrc is-live=true num-buffers=45 ! video/x-raw,framerate=30/1 ! fakesink";
    const test::LogCapture log("brix_server::services::camera");
    ASSERT_TRUE(start(config));
    EXPECT_TRUE(test::eventually([&] { return !camera_->is_running(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(camera_->is_running());
    EXPECT_EQ(log.count("GStreamer process exited unexpectedly, clearing recording state"), 1U);
    EXPECT_TRUE(pipeline_children().empty());
}

TEST_F(CameraServiceRunTest, AChildThatIgnoresTheInterruptIsKilledAfterTheGrace) {
    // gst-launch-1.0 stand-in that ignores SIGINT (the ignored disposition survives exec).
    const auto bin = root_.write("bin/gst-launch-1.0", "#!/bin/sh\ntrap '' INT\nexec sleep 60\n");
    std::filesystem::permissions(bin, std::filesystem::perms::owner_all);
    env_.set("PATH", (root_ / "bin").string() + ":" + std::getenv("PATH"));
    env_.set("ZUB_CAMERA_SHUTDOWN_GRACE_SECS", "1");
    const test::LogCapture log("brix_server::services::camera");
    ASSERT_TRUE(start(test_pattern()));
    ASSERT_TRUE(camera_->is_running());
    ASSERT_TRUE(camera_->stop());
    EXPECT_EQ(log.count("camera: gst-launch did not exit within 1s of SIGINT"), 1U);
    EXPECT_FALSE(camera_->is_running());
}

}  // namespace
}  // namespace brix::camera
