/*
 * Checks that an RTSP probe answers 503 when gst-launch-1.0 is not installed, and that this leaves
 * the failure limiter untouched.
 */
#include "api/camera/rtsp_probe.hpp"

#include <gtest/gtest.h>

#include "support/camera_api_fixture.hpp"
#include "support/scoped_env.hpp"

namespace brix::api {
namespace {

TEST(RtspProbeHandler, AMissingProgramIsServiceUnavailableAndCountsNoFailure) {
    const test::CameraApiFixture camera;
    const test::TempDir empty;
    test::ScopedEnv env;
    // A PATH with one empty directory hides any gst-launch-1.0 on the host, so the result does not
    // depend on the machine.
    env.set("PATH", empty.path().string());
    const auto reply = test::answer([&] {
        return probe_rtsp(test::api_request({.method = "POST",
                                             .path = "/api/camera/rtsp-probe",
                                             .claims = test::admin_claims(),
                                             .json_body = R"({"url":"rtsp://127.0.0.1:9/cam"})"}),
                          camera.routes());
    });
    EXPECT_EQ(reply.status(), 503);
    EXPECT_EQ(test::error_of(reply), "gst-launch-1.0 not installed on this host");
    // No value means that nothing is recorded under this key; a counted failure would leave a
    // number of remaining attempts.
    EXPECT_EQ(camera.routes().failures.attempts_remaining("rtsp-probe:127.0.0.1"), std::nullopt);
}

}  // namespace
}  // namespace brix::api
