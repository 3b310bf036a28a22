// The camera detection and boot routes over the real server while the real gst-launch-1.0 runs
// the test pattern to the test's own sockets; rpicam-hello and sudo are fakes.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "db/database.hpp"
#include "support/app_fixture.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/fake_helpers.hpp"
#include "support/rtp_receiver.hpp"

namespace brix {
namespace {

class CameraDetectionRoutes : public testing::Test {
protected:
    CameraDetectionRoutes() {
        test::store_test_pattern(*app_.services().database, wire_.port());
        app_.data().write("sysroot/boot/firmware/overlays/imx708.dtbo", "");
        fakes_.set_stdout("rpicam-hello", "0 : imx708 [4608x2592 10-bit RGGB] (/base/imx708@1a)\n");
    }
    void execute(const std::string& sql) const { app_.services().database->lock()->exec(sql); }
    test::HttpReply call(std::string method, std::string target, std::string body = "") const {
        return app_.call_as(test::admin_claims(),
                            test::json_call(std::move(method), std::move(target),
                                            body.empty() ? std::nullopt : std::optional(std::move(body))));
    }
    boost::json::object json(std::string method, std::string target) const {
        const auto reply = call(std::move(method), std::move(target));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return boost::json::parse(reply.body).as_object();
    }
    bool running() const { return json("GET", "/api/camera/status").at("running").as_bool(); }

    test::RtpReceiver wire_;
    test::MirrorPort mirror_;
    test::FakeHelpers fakes_{"rpicam-hello", "sudo"};
    test::AppFixture app_;
};

TEST_F(CameraDetectionRoutes, InfoFollowsTheRunningPipelineAndOverlayChecksKeepItRunning) {
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    ASSERT_TRUE(wire_.wait_datagram());
    execute("UPDATE camera_config SET resolution_width = 640, resolution_height = 480, framerate = 15 WHERE id = 1");
    auto info = json("GET", "/api/camera/info");
    EXPECT_EQ(info.at("source_resolution"), (boost::json::object{{"height", 240}, {"width", 320}}));
    EXPECT_EQ(info.at("source_framerate"), 30);
    EXPECT_EQ(info.at("sensor"), "imx708");
    const auto probe = json("POST", "/api/camera/video-probe");
    EXPECT_EQ(probe.at("pipeline_backend"), "subprocess");
    EXPECT_GE(probe.at("window_ms").as_int64(), 1000);

    // A mistyped request is refused with the video still on.
    const auto refused = call("POST", "/api/camera/sensor-overlay", R"({"sensor":"imx 708"})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(call("POST", "/api/camera/sensor-overlay", R"({"sensor":"ov9281"})").status, 400);
    EXPECT_TRUE(running());
    EXPECT_TRUE(fakes_.calls("sudo").empty());

    const auto applied = call("POST", "/api/camera/sensor-overlay", R"({"sensor":"imx708","port":"cam0"})");
    EXPECT_EQ(applied.status, 202) << applied.body;
    EXPECT_FALSE(running());
    EXPECT_EQ(fakes_.calls("sudo").size(), 1U);
    info = json("GET", "/api/camera/info");
    EXPECT_EQ(info.at("source_resolution"), (boost::json::object{{"height", 480}, {"width", 640}}));
    EXPECT_EQ(info.at("source_framerate"), 15);
}

TEST_F(CameraDetectionRoutes, DiagnosticsRoutesAreServed) {
    EXPECT_EQ(json("GET", "/api/camera/rescan").at("sensor"), "imx708");
    // The test client is the loopback peer, which the device cannot send video to.
    EXPECT_EQ(call("GET", "/api/camera/client-ip").status, 400);
    app_.data().write("sysroot/var/lib/brix/.camera-probe-done", "");
    EXPECT_EQ(call("POST", "/api/camera/reprobe").status, 202);
    EXPECT_EQ(fakes_.calls("sudo"),
              (std::vector<std::vector<std::string>>{{"-n", (app_.sysroot() / "bin/systemctl").string(), "reboot"}}));
}

}  // namespace
}  // namespace brix
