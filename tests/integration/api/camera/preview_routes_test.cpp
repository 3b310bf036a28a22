// The camera preview routes that answer before any WebRTC work starts, over the real server:
// the offer's refusals by configuration, the in-process preview paths this pipeline lacks, and
// the key-frame request.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <SQLiteCpp/Database.h>

#include "db/database.hpp"
#include "services/camera/camera_service.hpp"
#include "support/app_fixture.hpp"
#include "support/log_capture.hpp"

namespace brix {
namespace {

class CameraPreviewRoutes : public testing::Test {
protected:
    auth::Claims readonly_claims() const { return test::readonly_claims(app_); }
    void execute(const std::string& sql) const { app_.services().database->lock()->exec(sql); }

    test::HttpReply call(std::string method, std::string target, const auth::Claims& claims = test::admin_claims(),
                         std::optional<std::string> body = std::nullopt) const {
        return app_.call_as(claims, {.method = std::move(method),
                                     .target = std::move(target),
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = std::move(body)});
    }
    test::HttpReply offer(const std::string& sdp) const {
        return call("POST", "/api/camera/webrtc-offer", readonly_claims(),
                    boost::json::serialize(boost::json::object{{"type", "offer"}, {"sdp", sdp}}));
    }
    static std::string error_of(const test::HttpReply& reply) {
        return std::string(boost::json::parse(reply.body).at("error").as_string());
    }

    test::AppFixture app_;
};

TEST_F(CameraPreviewRoutes, OfferRefusedByTheStoredConfigurationBeforeAnyWebRtcWork) {
    execute("UPDATE camera_config SET hls_enabled = 0 WHERE id = 1");
    auto reply = offer("not sdp at all");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(error_of(reply), "Web preview is disabled in camera settings");

    execute("UPDATE camera_config SET hls_enabled = 1, encoder_codec = 'H264' WHERE id = 1");
    reply = offer("not sdp at all");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(error_of(reply), "WebRTC preview supports h264/h265, not encoder_codec=H264");
    // Nothing was bound: the mirror starts only for an offer that gets that far.
    EXPECT_FALSE(app_.services().camera->rtp_mirror().running());
}

TEST_F(CameraPreviewRoutes, InProcessPreviewPathsNameTheVariant) {
    struct Case {
        const char* target;
        const char* body;
    };
    const Case cases[] = {
        {"/api/camera/preview.mjpg", "Legacy MJPEG endpoint requires the vantor in-process JPEG snapshot branch"},
        {"/api/camera/preview.ws", "preview.ws requires the vantor variant"},
        {"/api/camera/snapshot.jpg",
         "Snapshot requires the vantor in-process pipeline (standard variant has no JPEG tap). Ensure the pipeline is "
         "running."},
    };
    for (const auto& c : cases) {
        const auto reply = call("GET", c.target);
        EXPECT_EQ(reply.status, 503) << c.target;
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.header("Content-Type"), "text/plain");
        EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    }
    const auto upgrade =
        app_.call_as(readonly_claims(), {.target = "/api/camera/preview.ws",
                                         .headers = {{"Connection", "Upgrade"},
                                                     {"Upgrade", "websocket"},
                                                     {"Sec-WebSocket-Version", "13"},
                                                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}}});
    EXPECT_EQ(upgrade.status, 503);
    EXPECT_EQ(call("GET", "/api/camera/snapshot.jpg", readonly_claims()).status, 403);
}

TEST_F(CameraPreviewRoutes, ForcedKeyFramesAreForTheVariantOnly) {
    auto reply = call("POST", "/api/camera/force-keyframe");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(error_of(reply), "force_keyframe is only supported on the vantor variant");
    EXPECT_EQ(call("POST", "/api/camera/force-keyframe", readonly_claims()).status, 403);

    test::LogCapture log("brix_server::api::camera");
    EXPECT_EQ(call("POST", "/api/camera/hls-token", readonly_claims()).status, 200);
    EXPECT_EQ(log.count("hls_token: keyframe priming skipped (force_keyframe is only supported on the vantor variant)"),
              1u);
}

}  // namespace
}  // namespace brix
