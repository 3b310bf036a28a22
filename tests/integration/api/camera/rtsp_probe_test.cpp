// The RTSP probe over the real server against GStreamer's RTSP server on loopback, and against a
// stand-in for `timeout` where the limiter's counting is what matters.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_helpers.hpp"
#include "support/rtsp_camera.hpp"

namespace brix {
namespace {

constexpr std::string_view kPassword = "Secret-pw-77";

class RtspProbeRoute : public testing::Test {
protected:
    test::HttpReply probe(const std::string& url, const auth::Claims& claims = test::admin_claims()) const {
        return probe_body(boost::json::serialize(boost::json::object{{"url", url}}), claims);
    }
    test::HttpReply probe_body(std::string body, const auth::Claims& claims = test::admin_claims()) const {
        return app_.call_as(claims, {.method = "POST",
                                     .target = "/api/camera/rtsp-probe",
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = std::move(body)});
    }
    boost::json::object answered(const std::string& url) const {
        const auto reply = probe(url);
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body.find(kPassword), std::string::npos) << reply.body;
        return boost::json::parse(reply.body).as_object();
    }
    std::vector<std::string> probe_log() const {
        return test::app_log_lines(*app_.services().database, *app_.services().app_log, "rtsp-probe");
    }

    test::AppFixture app_;
};

TEST_F(RtspProbeRoute, AStreamingCameraAWrongPasswordAndAClosedPort) {
    const test::RtspCamera camera("h264", "pilot:" + std::string(kPassword));

    const auto streaming = answered(" \t" + camera.url_with("pilot:" + std::string(kPassword)) + " ");
    EXPECT_EQ(streaming.at("ok"), true);
    EXPECT_EQ(streaming.at("reason"), "timeout");
    EXPECT_TRUE(streaming.at("hint").as_string().starts_with("RTSP DESCRIBE did not return within the 4s cap."));
    EXPECT_EQ(streaming.at("codec"), "h264");
    EXPECT_EQ(streaming.at("timeout_ms"), 4000);
    EXPECT_GE(streaming.at("latency_ms").as_int64(), 0);
    const auto raw = std::string(streaming.at("raw_output").as_string());
    EXPECT_NE(raw.find("Connecting to rtsp://***:***@127.0.0.1:" + camera.port() + "/cam"), std::string::npos) << raw;
    EXPECT_TRUE(probe_log().empty());

    const auto refused = answered(camera.url_with("pilot:wrong-" + std::string(kPassword)));
    EXPECT_EQ(refused.at("ok"), false);
    EXPECT_EQ(refused.at("reason"), "unauthorized");
    EXPECT_EQ(refused.at("hint"),
              "Camera returned 401 Unauthorized. Verify the user:password portion of the URL and that the account has "
              "stream-read privileges.");
    EXPECT_TRUE(refused.at("codec").is_null());

    const auto closed = answered("rtsp://127.0.0.1:9/cam");
    EXPECT_EQ(closed.at("ok"), false);
    EXPECT_EQ(closed.at("reason"), "unknown");
    EXPECT_TRUE(closed.at("hint").is_null());
    EXPECT_TRUE(closed.at("resolution").is_null());

    const auto log = probe_log();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_TRUE(log[0].starts_with("warn probe failed for rtsp://***:***@127.0.0.1:" + camera.port() +
                                   "/cam (unauthorized): Setting pipeline to PAUSED ... | "))
        << log[0];
    EXPECT_EQ(log[0].find(kPassword), std::string::npos) << log[0];
    EXPECT_TRUE(log[1].starts_with("warn probe failed for rtsp://127.0.0.1:9/cam (unknown): ")) << log[1];
}

TEST_F(RtspProbeRoute, RefusedRequestsStartNoProcess) {
    const test::FakeHelpers fakes{"timeout"};
    const std::string refusal =
        "{\"error\":\"rtsp_url validation failed \u2014 must be rtsp:// or rtsps://, no shell metachars, \u2264 512 "
        "bytes, ASCII only\"}";
    for (const auto& url : {std::string(" "), std::string("RTSP://10.0.0.9/live"), std::string("rtsp://"),
                            std::string("http://10.0.0.9/live"), std::string("rtsp://10.0.0.9/a b"),
                            std::string("rtsp://10.0.0.9/a|b"), std::string("rtsp://10.0.0.9/$(reboot)"),
                            std::string("rtsp://10.0.0.9/caf\u00e9"), "rtsp://10.0.0.9/" + std::string(500, 'a')}) {
        const auto reply = probe(url);
        EXPECT_EQ(reply.status, 400) << url;
        EXPECT_EQ(reply.body, refusal) << url;
    }
    EXPECT_EQ(probe("rtsp://10.0.0.9/live", test::readonly_claims(app_)).status, 403);
    EXPECT_EQ(probe("bad", test::readonly_claims(app_)).status, 403);
    const auto extra = probe_body(R"({"url":"rtsp://10.0.0.9/live","user":"x"})");
    EXPECT_EQ(extra.status, 400);
    EXPECT_TRUE(extra.error().starts_with("Json deserialize error: ")) << extra.body;
}

TEST_F(RtspProbeRoute, TheSixthTryAfterFiveFailuresIsRefused) {
    const test::FakeHelpers fakes{"timeout"};
    fakes.set_exit("timeout", 1);
    const auto fail = [&] {
        fakes.set_stdout("timeout", "Could not open resource for reading and writing.\n");
        return answered("rtsp://127.0.0.1:9/cam").at("ok");
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fail(), false);
    // A success in between does not reset the count.
    fakes.set_stdout("timeout", "Setting pipeline to PLAYING ...\n");
    fakes.set_exit("timeout", 124);
    EXPECT_EQ(answered("rtsp://127.0.0.1:9/cam").at("ok"), true);
    fakes.set_exit("timeout", 1);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(fail(), false);

    const auto limited = probe("rtsp://127.0.0.1:9/cam");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, R"({"error":"RTSP probe is rate-limited to 1 per 5 seconds"})");
}

// The probe's child may write only in its own temporary directory, so the stand-in tells its
// arguments in the output instead of a call record.
TEST_F(RtspProbeRoute, TheProbeRunsGstLaunchUnderATimeLimit) {
    const test::FakeHelpers fakes{"timeout"};
    fakes.use_script("timeout", "echo-args");
    EXPECT_EQ(answered("rtsp://127.0.0.1:9/cam").at("raw_output"),
              "4s\ngst-launch-1.0\n-v\nrtspsrc\nlocation=rtsp://127.0.0.1:9/cam\nlatency=100\nprotocols=udp\n"
              "timeout=3000000\n!\nfakesink\nsync=false\n\n");
}

}  // namespace
}  // namespace brix
