// The pipeline control, status and statistics routes over the real server and the real
// gst-launch-1.0; the stored configuration sends the test pattern to the test's own sockets.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <fstream>
#include <thread>

#include <SQLiteCpp/Database.h>

#include "api/camera/errors.hpp"
#include "db/database.hpp"
#include "process/run_with_timeout.hpp"
#include "support/app_fixture.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/fake_helpers.hpp"
#include "support/rtp_receiver.hpp"
#include "support/server_process.hpp"

namespace brix {
namespace {

using test::HttpCall;

class CameraControlRoutes : public testing::Test {
protected:
    CameraControlRoutes() { test::store_test_pattern(*app_.services().database, wire_.port()); }
    void execute(const std::string& sql) const { app_.services().database->lock()->exec(sql); }

    test::HttpReply call(std::string method, std::string target,
                         const auth::Claims& claims = test::admin_claims()) const {
        return app_.call_as(claims, {.method = std::move(method), .target = std::move(target)});
    }
    boost::json::object status() const {
        const auto reply = call("GET", "/api/camera/status");
        EXPECT_EQ(reply.status, 200);
        return boost::json::parse(reply.body).as_object();
    }

    test::RtpReceiver wire_;
    test::MirrorPort mirror_;
    test::AppFixture app_;
};

TEST_F(CameraControlRoutes, StartRunsThePipelineOnceAndStopEndsIt) {
    const auto readonly = test::readonly_claims(app_);
    EXPECT_EQ(call("POST", "/api/camera/start", readonly).status, 403);

    const auto idle = status();
    EXPECT_EQ(idle.at("running"), false);
    EXPECT_EQ(idle.at("pipeline_backend"), "idle");
    EXPECT_TRUE(idle.at("started_at_unix").is_null());
    EXPECT_EQ(idle.at("active_codec"), "h264");
    EXPECT_EQ(idle.at("webrtc_preview").at("rtp_port"), mirror_.receiver.port());

    const auto started = call("POST", "/api/camera/start");
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.body, R"({"status":"started"})");
    EXPECT_TRUE(wire_.wait_datagram());
    const auto again = call("POST", "/api/camera/start");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, R"({"error":"Camera is already running"})");
    const auto running = status();
    EXPECT_EQ(running.at("running"), true);
    EXPECT_EQ(running.at("pipeline_backend"), "subprocess");
    EXPECT_TRUE(running.at("started_at_unix").is_int64());
    EXPECT_EQ(call("POST", "/api/camera/hls-cleanup").body,
              "{\"error\":\"pipeline is running \u2014 stop it before cleaning HLS segments\"}");
    const auto stats = call("GET", "/api/camera/stats");
    EXPECT_TRUE(stats.body.starts_with(R"({"avg_encoded_frame_bytes":0,"avg_preview_frame_bytes":0,)")) << stats.body;
    EXPECT_NE(stats.body.find(R"("encoder_fps":0.0)"), std::string::npos) << stats.body;

    const auto restarted = call("POST", "/api/camera/restart");
    EXPECT_EQ(restarted.body, R"({"status":"restarted"})");
    EXPECT_EQ(call("POST", "/api/camera/stop").body, R"({"status":"stopped"})");
    const auto stopped = status();
    EXPECT_EQ(stopped.at("running"), false);
    EXPECT_TRUE(stopped.at("started_at_unix").is_null());
    EXPECT_EQ(call("POST", "/api/camera/stop").body, R"({"status":"stopped"})");
    EXPECT_EQ(call("POST", "/api/camera/reset-restart-count").body, R"({"status":"ok"})");

    app_.data().write("sysroot/var/lib/brix/hls/stream.m3u8", "#EXTM3U\n");
    EXPECT_EQ(call("POST", "/api/camera/hls-cleanup").body, R"({"bytes_freed":8,"files_removed":1,"status":"ok"})");
}

TEST_F(CameraControlRoutes, RefusedStartsAnswerWhatTheOperatorCanFix) {
    execute("UPDATE camera_config SET resolution_width = 9000 WHERE id = 1");
    const auto refused = call("POST", "/api/camera/start");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"resolution_width must be 1-7680, got 9000"})");
    // gst-launch-1.0 failing at once, as a real one does only on an idle machine.
    const test::FakeHelpers fakes({"gst-launch-1.0"});
    fakes.set_stderr("gst-launch-1.0", "WARNING: erroneous pipeline: could not link videotestsrc0 to rtph264depay0\n");
    fakes.set_exit("gst-launch-1.0", 1);
    execute(
        "UPDATE camera_config SET resolution_width = 320, custom_pipeline = "
        "'videotestsrc ! rtph264depay ! fakesink' WHERE id = 1");
    const auto unlinked = call("POST", "/api/camera/restart");
    EXPECT_EQ(unlinked.status, 400);
    EXPECT_TRUE(unlinked.body.starts_with(R"({"error":"Pipeline error: GStreamer pipeline exited during start: )"))
        << unlinked.body;
    EXPECT_EQ(status().at("running"), false);
}

TEST_F(CameraControlRoutes, SdpFileAndPipelineTextFollowTheStoredConfiguration) {
    const auto sdp = call("GET", "/api/camera/stream.sdp");
    ASSERT_EQ(sdp.status, 200);
    EXPECT_EQ(sdp.header("Content-Type"), "application/sdp");
    EXPECT_EQ(sdp.header("Content-Disposition"), "attachment; filename=\"zub-stream.sdp\"");
    EXPECT_NE(sdp.body.find("m=video " + std::to_string(wire_.port()) + " RTP/AVP 96\r\n"), std::string::npos);

    execute("UPDATE camera_config SET protocol = 'srt', srt_passphrase = 'secret-pass-1' WHERE id = 1");
    const auto refused = call("GET", "/api/camera/stream.sdp");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("current config has protocol=srt."), std::string::npos) << refused.body;
    const auto text = call("GET", "/api/camera/pipeline-string");
    ASSERT_EQ(text.status, 200) << text.body;
    EXPECT_NE(text.body.find("passphrase=<REDACTED>"), std::string::npos) << text.body;
    EXPECT_EQ(text.body.find("secret-pass-1"), std::string::npos) << text.body;
}

// A receiver that knows nothing but the SDP file decodes the stream with FEC on: the file must
// name the RED wrapper and the FEC payload beside the video.
TEST_F(CameraControlRoutes, FecStreamIsDecodedFromTheSdpFileAlone) {
    const auto port = test::free_udp_port();
    execute("UPDATE camera_config SET fec_enabled = 1, fec_percentage = 20, destination_port = " +
            std::to_string(port) + " WHERE id = 1");
    const auto sdp = call("GET", "/api/camera/stream.sdp");
    ASSERT_EQ(sdp.status, 200);
    ASSERT_NE(sdp.body.find("RTP/AVP 121 96 122\r\n"), std::string::npos) << sdp.body;
    const auto file = app_.data() / "stream.sdp";
    std::ofstream(file) << sdp.body;

    // The receiver unwraps RED, leaves the FEC packets aside and ends after 30 decoded frames.
    services::Command receiver;
    receiver.program = "gst-launch-1.0";
    receiver.args = {"-q",
                     "filesrc",
                     "location=" + file.string(),
                     "!",
                     "sdpdemux",
                     "latency=100",
                     "!",
                     "rtpreddec",
                     "pt=121",
                     "!",
                     "capssetter",
                     "caps=application/x-rtp,encoding-name=(string)H264,payload=(int)96",
                     "!",
                     "rtpptdemux",
                     "ignored-payload-types=<122>",
                     "!",
                     "rtph264depay",
                     "!",
                     "avdec_h264",
                     "!",
                     "identity",
                     "eos-after=30",
                     "!",
                     "fakesink"};
    std::optional<std::expected<services::ProcessOutput, services::ProcessError>> received;
    std::jthread receiving([&] { received = services::run_with_timeout(receiver, std::chrono::seconds(30)); });
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    receiving.join();
    ASSERT_TRUE(*received) << received->error().message;
    EXPECT_EQ((*received)->status.code, 0) << (*received)->stderr_bytes;
}

TEST(MapCameraError, GroupsDecideInOrder) {
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"Camera is ALREADY RUNNING", 409, "Camera is ALREADY RUNNING"},
        {"Camera is not running", 409, "Camera is not running"},
        {"No CSI camera detected. Check", 400, "Camera hardware issue: No CSI camera detected. Check"},
        {"libcamera: no camera detected", 400, "Camera hardware issue: libcamera: no camera detected"},
        {"could not link a to b", 400, "Pipeline error: could not link a to b"},
        {"open /dev/video0 failed (v4l2)", 400, "Pipeline error: open /dev/video0 failed (v4l2)"},
        {"No such device", 400, "Camera hardware issue: No such device"},
        {"framerate must be 1-120, got 0", 400, "framerate must be 1-120, got 0"},
        {"Insufficient disk space for recording (99MB available, 100MB required)", 507,
         "Insufficient disk space for recording (99MB available, 100MB required)"},
        {"Recordings dir not writable: Permission denied", 400, "Recordings dir not writable: Permission denied"},
        {"Could not verify disk space: df failed: No such file or directory", 500, "Internal server error"},
        {"something odd", 500, "Internal server error"},
    };
    for (const auto& [text, status, answer] : cases) {
        const auto error = api::map_camera_error(text);
        EXPECT_EQ(error.status(), status) << text;
        EXPECT_EQ(error.public_text(), answer) << text;
    }
}

}  // namespace
}  // namespace brix
