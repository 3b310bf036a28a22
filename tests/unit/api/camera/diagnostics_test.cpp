/*
 * Exercises three diagnostic handlers: the camera rescan, the timed video probe and the detection
 * of the client's address. The rescan tests set the fake rpicam-hello's output and the files under
 * the system root, then read the JSON that combines them. The video probe is driven by hand
 * through its delayed completion and the fixture's clock, so no real second passes. The address
 * test runs a table of peers and forwarding headers through one fixture.
 */
#include "api/camera/diagnostics.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "support/camera_api_fixture.hpp"
#include "support/fake_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace brix::api {
namespace {

using Args = std::vector<std::vector<std::string>>;

auth::Claims readonly() {
    return test::claims_for("user-ro", "ro", "readonly");
}

class CameraRescan : public testing::Test {
protected:
    // The peer can be chosen because failed starts are counted per peer, and a test that has used
    // up one address needs a fresh one to go on.
    http::Response rescan(std::optional<auth::Claims> claims = test::admin_claims(),
                          std::string peer = "192.168.1.7") const {
        return test::answer([&] {
            return camera_rescan(test::api_request({.claims = std::move(claims), .peer = std::move(peer)}),
                                 camera_.routes());
        });
    }
    boost::json::object rescanned() const {
        const auto response = rescan();
        EXPECT_EQ(response.status(), 200) << test::body_of(response);
        return test::json_of(response).as_object();
    }

    test::CameraApiFixture camera_;
    test::FakeHelpers fakes_{"rpicam-hello"};
    test::ScopedEnv env_;
};

// Each row sets the listing and the two marker files, then checks the fields derived from them.
TEST_F(CameraRescan, SensorAndTheBootProbesState) {
    struct Case {
        std::string listing;
        std::optional<std::string> attempts;
        bool done;
        boost::json::value sensor;
        std::uint32_t probe_attempts;
        bool exhausted;
    };
    const std::string imx708 = "0 : imx708 [4608x2592 10-bit RGGB] (/base/imx708@1a)\n";
    // The attempts file is read leniently: " +4 " gives 4, while "-1", "five", a missing file and
    // 4294967296, one more than a 32-bit unsigned number holds, all give 0. Five attempts with the
    // done marker are not exhausted, but five without it are. A listing whose only camera has
    // index 1 yields a null sensor.
    const std::vector<Case> cases = {
        {imx708, "5\n", true, "imx708", 5, false},
        {"1 : ov5647 [2592x1944] (/base/ov5647@36)\n", "5\n", false, nullptr, 5, true},
        {"No cameras available!\n", " +4 ", false, nullptr, 4, false},
        {"No cameras available!\n", "-1", false, nullptr, 0, false},
        {"No cameras available!\n", "five", false, nullptr, 0, false},
        {"No cameras available!\n", "4294967296", false, nullptr, 0, false},
        {"No cameras available!\n", std::nullopt, false, nullptr, 0, false},
    };
    for (const auto& c : cases) {
        fakes_.set_stdout("rpicam-hello", c.listing);
        // Removing the whole directory keeps one row's marker files from leaking into the next,
        // since a row writes only the files it needs.
        std::filesystem::remove_all(camera_.sysroot() / "var");
        if (c.attempts) camera_.write("var/lib/brix/.camera-probe-attempts", *c.attempts);
        if (c.done) camera_.write("var/lib/brix/.camera-probe-done", "");
        const auto body = rescanned();
        const auto label = c.listing + c.attempts.value_or("(none)");
        EXPECT_EQ(body.at("sensor"), c.sensor) << label;
        EXPECT_EQ(body.at("probe_attempts"), c.probe_attempts) << label;
        EXPECT_EQ(body.at("probe_done"), c.done) << label;
        EXPECT_EQ(body.at("probe_exhausted"), c.exhausted) << label;
        EXPECT_EQ(body.at("probe_max_tries"), 5) << label;
        EXPECT_EQ(body.at("rpicam_hello_output"), boost::json::string(c.listing)) << label;
    }
    EXPECT_EQ(fakes_.calls("rpicam-hello").back(), (std::vector<std::string>{"--list-cameras", "--timeout=1500"}));
}

TEST_F(CameraRescan, OutputAsWrittenBoundedOnACharacterBoundary) {
    fakes_.set_stdout("rpicam-hello", "0 : imx708\n");
    fakes_.set_stderr("rpicam-hello", "ERROR: \xff no camera stack\n");
    fakes_.set_exit("rpicam-hello", 255);  // a failing listing is still reported
    // Blanks around a line are dropped and commented lines skipped, but an empty value is kept as
    // "". Parameters stay attached here, giving "ov9281,cam1", unlike in camera_info, which
    // reports "imx708,cam0" as imx708.
    camera_.write(
        "boot/firmware/config.txt",
        "dtoverlay=imx708\n  dtoverlay=vc4-kms-v3d   \n#dtoverlay=ov5647\ndtoverlay=\ndtoverlay=ov9281,cam1\n");
    auto body = rescanned();
    // Standard output comes first and standard error after it, with the invalid byte replaced by
    // U+FFFD so that the result is valid JSON text.
    EXPECT_EQ(body.at("rpicam_hello_output"), "0 : imx708\nERROR: \uFFFD no camera stack\n");
    EXPECT_EQ(body.at("config_overlays"), boost::json::array({"imx708", "vc4-kms-v3d", "", "ov9281,cam1"}));

    // Byte 16384 falls inside the last "é".
    fakes_.set_stderr("rpicam-hello", "");
    // Each é takes two bytes, so 16383 letters and the first half of an é fill 16384 bytes.
    // Cutting there would leave half a character, so the cut moves back to 16383 and the
    // truncation note follows on its own line.
    fakes_.set_stdout("rpicam-hello", std::string(16383, 'a') + "\u00e9\u00e9");
    body = rescanned();
    EXPECT_EQ(body.at("rpicam_hello_output"), boost::json::string(std::string(16383, 'a') + "\n\u2026[truncated]"));
}

TEST_F(CameraRescan, NoBootConfigurationIsAWarningOnly) {
    const test::LogCapture log("brix_server::api::camera");
    const auto body = rescanned();
    EXPECT_TRUE(body.at("config_overlays").as_array().empty());
    // The probe's marker files are missing as well, yet this is the only line: their absence is an
    // ordinary state and is not logged.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"warning camera_rescan: config.txt read failed: No such file or directory"}));
}

TEST_F(CameraRescan, RefusalsAndTheLimiterOfFailedStarts) {
    EXPECT_EQ(rescan(std::nullopt).status(), 401);
    EXPECT_EQ(rescan(readonly()).status(), 403);

    // Only a start that fails for another reason than a missing program is counted.
    const test::TempDir bin;
    // The file exists but is not executable, so starting it fails with "Permission denied" and not
    // with the error for a missing program. PATH is narrowed to this directory so that no other
    // rpicam-hello is found.
    bin.write("rpicam-hello", "not executable");
    env_.set("PATH", bin.path().string());
    for (int i = 0; i < 5; ++i) {
        const auto failed = rescan();
        EXPECT_EQ(failed.status(), 503);
        EXPECT_EQ(test::error_of(failed), "rpicam-hello spawn failed: Permission denied");
    }
    // The five failures above still got their own 503; the sixth request is stopped by the limiter
    // and gets 429.
    const auto limited = rescan();
    EXPECT_EQ(limited.status(), 429);
    EXPECT_EQ(test::error_of(limited), "Rescan is rate-limited to 1 per 5 seconds \u2014 click less often");
    // The key is the peer's: another client is not limited.
    EXPECT_EQ(rescan(test::admin_claims(), "192.168.1.8").status(), 503);

    // An x86 host is refused before the limiter is asked.
    env_.set("ZUB_ARCH", "amd64");
    const auto x86 = rescan();
    EXPECT_EQ(x86.status(), 400);
    EXPECT_EQ(test::error_of(x86),
              "Raspberry Pi CSI diagnostics are not available on N100/x86_64 installs; use USB/V4L2 or RTSP camera "
              "sources");

    env_.set("ZUB_ARCH", "aarch64");
    std::filesystem::remove(bin / "rpicam-hello");
    for (int i = 0; i < 6; ++i) {
        const auto missing = rescan(test::admin_claims(), "192.168.1.9");
        EXPECT_EQ(missing.status(), 503);
        EXPECT_EQ(test::error_of(missing), "rpicam-hello not installed on this host");
    }
}

TEST(VideoProbe, TheWindowIsATimerNotAThread) {
    test::CameraApiFixture camera;
    auto later = video_probe(test::api_request({.method = "POST"}), camera.routes());
    // The handler returned at once; its completion asks the connection for the one-second wait.
    auto fired = test::fired_completion(later);
    ASSERT_TRUE(fired);
    EXPECT_EQ(fired->delay, std::chrono::seconds(1));
    // The clock has to move before work() runs: the sample is stamped when the window ends, and
    // sampled_at is read from the same clock after the same step.
    camera.clock().advance(std::chrono::seconds(1));
    const auto sampled_at =
        std::chrono::duration_cast<std::chrono::milliseconds>(camera.clock().system_now().time_since_epoch()).count();
    // With no stream running the rates and counts are zero and the frame age is null, not 0. The
    // doubled braces are fmt's escape for literal ones; the single pair takes the timestamp.
    EXPECT_EQ(test::body_of(fired->work()),
              fmt::format(R"({{"encoded_frame_age_ms":null,"encoder_fps":0.0,"encoder_kbps":0.0,"osd_fps":0.0,)"
                          R"("pipeline_backend":"idle","preview_fps":0.0,"preview_kbps":0.0,)"
                          R"("preview_lag_events_in_window":0,"preview_lag_frames_in_window":0,)"
                          R"("sampled_at_unix_ms":{},"window_ms":1000,"wire_kbps_sampled":0}})",
                          sampled_at));
}

TEST(ClientIp, ForwardedHeadersCountOnlyFromTheDeviceItself) {
    struct Case {
        std::string peer;
        std::optional<std::string> real_ip;
        std::optional<std::string> forwarded_for;
        int status;
        std::string answer;  // the address, or the error text
    };
    const std::string unreachable =
        "Detected client IP is not reachable from the Pi; connect from the laptop over Ethernet, Wi-Fi, or VPN";
    const std::vector<Case> cases = {
        {"127.0.0.1", std::nullopt, "127.0.0.1, 192.168.1.20", 200, "192.168.1.20"},
        {"192.168.1.7", "10.0.0.9", "10.0.0.10", 200, "192.168.1.7"},
        {"127.0.0.1", std::nullopt, std::nullopt, 400, unreachable},
        {"::1", "[2001:db8::5]", std::nullopt, 200, "2001:db8::5"},
        {"127.0.0.1", "10.0.0.5:8080", "10.0.0.6", 200, "10.0.0.6"},
        {"127.0.0.1", "10.0.0.5\x01", "10.0.0.6", 200, "10.0.0.6"},
        {"127.0.0.1", std::nullopt, " 0.0.0.0, ::1, [::], 2001:DB8:0::7 ", 200, "2001:db8::7"},
        {"127.0.0.1", "\t10.0.0.8\t", std::nullopt, 200, "10.0.0.8"},
        {"127.0.0.1", "fe80::1%eth0", "garbage", 400, unreachable},
        {"127.3.0.1", "10.0.0.9", std::nullopt, 200, "10.0.0.9"},
        {"fd00::2", "10.0.0.9", std::nullopt, 200, "fd00::2"},
        {"unknown", "10.0.0.9", std::nullopt, 400, "Could not detect client IP"},
    };
    test::CameraApiFixture camera;
    for (const auto& c : cases) {
        auto request = test::api_request({.claims = test::admin_claims(), .peer = c.peer});
        if (c.real_ip) request.headers.set("X-Real-IP", *c.real_ip);
        if (c.forwarded_for) request.headers.set("x-forwarded-for", *c.forwarded_for);
        const auto response = test::answer([&] { return client_ip(request, camera.routes()); });
        const auto label = c.peer + " " + c.real_ip.value_or("-") + " " + c.forwarded_for.value_or("-");
        EXPECT_EQ(response.status(), c.status) << label;
        EXPECT_EQ(c.status == 200 ? test::body_of(response) : test::error_of(response),
                  c.status == 200 ? R"({"ip":")" + c.answer + R"("})" : c.answer)
            << label;
    }
    // An admin gets 200 from this same peer in the table, so the 403 comes from the viewer's
    // claims and not from the address.
    const auto viewer = test::answer([&] {
        return client_ip(test::api_request({.claims = test::trusted_viewer_claims(), .peer = "192.168.1.7"}),
                         camera.routes());
    });
    EXPECT_EQ(viewer.status(), 403);
}

}  // namespace
}  // namespace brix::api
