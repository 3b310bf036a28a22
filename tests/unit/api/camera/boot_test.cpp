/*
 * Calls the sensor overlay and reprobe handlers directly on a fixture's system root, with a fake
 * sudo that records the calls it gets. Requests are built with chosen claims and pass through
 * test::answer, which yields the response for refusals and successes alike. The tests then compare
 * three traces of each action: the response, the recorded sudo arguments, and what was logged,
 * audited or deleted. The fixture's state lasts for a whole test, so the order of the steps inside
 * a test matters.
 */
#include "api/camera/boot.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/camera_api_fixture.hpp"
#include "support/fake_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace brix::api {
namespace {

using Args = std::vector<std::vector<std::string>>;

class CameraBootRoutes : public testing::Test {
protected:
    // The two overlays lie in different directories, so accepting both imx708 and ov5647 shows
    // that boot/firmware/overlays and boot/overlays are both searched. The files are empty because
    // a name is accepted on the file's existence, not its content.
    CameraBootRoutes() {
        camera_.write("boot/firmware/overlays/imx708.dtbo", "");
        camera_.write("boot/overlays/ov5647.dtbo", "");
    }

    // Passing std::nullopt sends the request without claims, which the handler answers with 401;
    // the default is an admin, so most calls need only a body.
    http::Response set_overlay(const std::string& body, std::optional<auth::Claims> claims = test::admin_claims()) {
        return test::answer([&] {
            return set_sensor_overlay(
                test::api_request({.method = "POST", .claims = std::move(claims), .json_body = body}),
                camera_.routes());
        });
    }
    http::Response reprobe(std::optional<auth::Claims> claims = test::admin_claims()) {
        return test::answer([&] {
            return reprobe_camera(
                test::api_request({.method = "POST", .claims = std::move(claims), .peer = "192.168.1.7"}),
                camera_.routes());
        });
    }
    // The handler looks for its helper under the system root, so the expected argument is built
    // from that root and not from the plain /usr/local/sbin path.
    std::string helper() const { return (camera_.sysroot() / "usr/local/sbin/zub-set-camera-overlay").string(); }
    bool exists(std::string_view device_path) const { return std::filesystem::exists(camera_.sysroot() / device_path); }

    test::CameraApiFixture camera_;
    test::FakeHelpers fakes_{"sudo"};
    test::ScopedEnv env_;
};

// Each row gives a body and either the arguments the helper must get or the error text, in which
// case nothing may run.
TEST_F(CameraBootRoutes, SensorOverlayHandsTheCheckedNamesToTheHelper) {
    struct Case {
        std::string body;
        int status;
        std::string answer;                  // the sensor, or the error text
        std::vector<std::string> arguments;  // after the helper's path; empty when it must not run
    };
    const std::string sensor_text =
        "sensor must be a non-empty lowercase identifier (letters, digits, underscore, dash)";
    const std::string port_text = "port must be 'cam0' or 'cam1' when provided (Pi 5 only)";
    // The sensor is trimmed and lowercased, so " IMX708 " becomes imx708, while the port is
    // lowercased but not trimmed: "CAM1" passes as cam1 and " cam0" is refused. A null port counts
    // as no port, an empty one is an error, and unknown fields are ignored. The name ov9281 is
    // well formed and fails only because no overlay file exists, so its separate text shows which
    // check answered.
    const std::vector<Case> cases = {
        {R"({"sensor":" IMX708 "})", 202, "imx708", {"imx708"}},
        {R"({"sensor":"imx708","port":"CAM1"})", 202, "imx708", {"imx708", "cam1"}},
        {R"({"sensor":"imx708","port":null,"extra":1})", 202, "imx708", {"imx708"}},
        {R"({"sensor":"ov5647","port":"cam0"})", 202, "ov5647", {"ov5647", "cam0"}},
        {R"({"sensor":"imx708","port":""})", 400, port_text, {}},
        {R"({"sensor":"imx708","port":" cam0"})", 400, port_text, {}},
        {R"({"sensor":"imx708","port":"cam2"})", 400, port_text, {}},
        {R"({"sensor":")" + std::string(49, 'a') + R"("})", 400, sensor_text, {}},
        {R"({"sensor":"imx.708"})", 400, sensor_text, {}},
        {R"({"sensor":"../imx708"})", 400, sensor_text, {}},
        {R"({"sensor":"   "})", 400, sensor_text, {}},
        {R"({"sensor":"ov9281"})",
         400,
         "no overlay 'ov9281.dtbo' exists \u2014 call GET /api/camera/info for the list",
         {}},
    };
    for (const auto& c : cases) {
        // The fake keeps its calls across rows, so each row is measured against the count before
        // it: one more when accepted, the same when refused.
        const auto before = fakes_.calls("sudo").size();
        const auto response = set_overlay(c.body);
        EXPECT_EQ(response.status(), c.status) << c.body;
        if (c.status == 202) {
            EXPECT_EQ(test::body_of(response),
                      R"({"message":"Sensor overlay applied; device is rebooting to load the new kernel )"
                      R"(configuration.","sensor":")" +
                          c.answer + R"(","status":"rebooting"})")
                << c.body;
            // With -n sudo fails instead of prompting for a password, which nobody could type
            // here. Sensor and port follow the helper's path as separate arguments, and without a
            // port there is no empty argument in its place.
            std::vector<std::string> expected = {"-n", helper()};
            expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
            // This has to be an ASSERT: if the first row made no call, back() on the empty list
            // below would be undefined behaviour.
            ASSERT_EQ(fakes_.calls("sudo").size(), before + 1) << c.body;
            EXPECT_EQ(fakes_.calls("sudo").back(), expected) << c.body;
        } else {
            EXPECT_EQ(test::error_of(response), c.answer) << c.body;
            EXPECT_EQ(fakes_.calls("sudo").size(), before) << c.body;
        }
    }
    // Neither applied overlays nor refused input write to the camera's app log; only helper
    // failures do, as AFailingHelperIsAnsweredAndLogged shows.
    EXPECT_TRUE(camera_.api().app_log_lines("camera").empty());
}

TEST_F(CameraBootRoutes, SensorOverlayRefusalsBeforeAnyCheck) {
    // The caller is read-only and the body lacks its sensor; the answer is 400 and not 403, so the
    // body is parsed before the role is checked.
    const auto no_sensor = set_overlay(R"({"port":"cam0"})", test::claims_for("user-ro", "ro", "readonly"));
    EXPECT_EQ(no_sensor.status(), 400);
    EXPECT_TRUE(test::error_of(no_sensor).starts_with("Json deserialize error: ")) << test::body_of(no_sensor);
    EXPECT_EQ(set_overlay(R"({"sensor":"imx708"})", test::claims_for("user-ro", "ro", "readonly")).status(), 403);
    EXPECT_EQ(set_overlay(R"({"sensor":"imx708"})", std::nullopt).status(), 401);
    env_.set("ZUB_ARCH", "x86_64");
    const auto x86 = set_overlay(R"({"sensor":"imx708"})");
    EXPECT_EQ(x86.status(), 400);
    EXPECT_EQ(test::error_of(x86),
              "Sensor overlays are Raspberry Pi CSI-only and are not available on N100/x86_64 installs");
    // An unset ZUB_ARCH does not count as x86, so the request that was just refused now goes
    // through.
    env_.unset("ZUB_ARCH");
    EXPECT_EQ(set_overlay(R"({"sensor":"imx708"})").status(), 202);
    // Of all the requests in this test only the last one reached sudo.
    EXPECT_EQ(fakes_.calls("sudo").size(), 1U);
}

TEST_F(CameraBootRoutes, AFailingHelperIsAnsweredAndLogged) {
    fakes_.set_exit("sudo", 2);
    // The leading blanks and the newline must be trimmed away, and the byte \xff, which is not
    // valid UTF-8, must come back as U+FFFD so that the text fits into a JSON answer.
    fakes_.set_stderr("sudo", "  overlay helper: unknown sensor \xff\n");
    const auto failed = set_overlay(R"({"sensor":"imx708"})");
    EXPECT_EQ(failed.status(), 503);
    const std::string exit_text = "zub-set-camera-overlay exit 2: overlay helper: unknown sensor \uFFFD";
    EXPECT_EQ(test::error_of(failed), exit_text);

    const test::TempDir empty;
    // With PATH naming a single empty directory sudo cannot be found, so the start itself fails
    // and the text carries the system's error instead of an exit status.
    env_.set("PATH", empty.path().string());
    const auto unstartable = set_overlay(R"({"sensor":"imx708"})");
    EXPECT_EQ(unstartable.status(), 503);
    const std::string spawn_text = "zub-set-camera-overlay: spawn failed (No such file or directory)";
    EXPECT_EQ(test::error_of(unstartable), spawn_text);
    // The client and the app log get the same text, one error line per failure in the order they
    // happened.
    EXPECT_EQ(camera_.api().app_log_lines("camera"),
              (std::vector<std::string>{"error " + exit_text, "error " + spawn_text}));
}

TEST_F(CameraBootRoutes, ReprobeClearsTheMarkersRebootsAndAudits) {
    camera_.write("var/lib/brix/.camera-probe-done", "");
    camera_.write("var/lib/brix/.camera-probe-attempts", "5\n");
    const test::LogCapture log("brix_server::api::camera");
    const auto response = reprobe();
    EXPECT_EQ(response.status(), 202);
    EXPECT_EQ(test::body_of(response),
              R"({"message":"Camera auto-detect markers cleared; device is rebooting so the probe runs fresh on )"
              R"(the next boot.","status":"rebooting"})");
    EXPECT_FALSE(exists("var/lib/brix/.camera-probe-done"));
    EXPECT_FALSE(exists("var/lib/brix/.camera-probe-attempts"));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "camera_reprobe: cleared " + (camera_.sysroot() / "var/lib/brix/.camera-probe-done").string(),
                  "camera_reprobe: cleared " + (camera_.sysroot() / "var/lib/brix/.camera-probe-attempts").string()}));
    // Comparing the whole list also proves that there was exactly one call, the reboot, and that
    // removing the markers did not go through sudo.
    EXPECT_EQ(fakes_.calls("sudo"), (Args{{"-n", (camera_.sysroot() / "bin/systemctl").string(), "reboot"}}));
    EXPECT_EQ(camera_.api().app_log_lines("camera"),
              (std::vector<std::string>{"info camera_reprobe: markers cleared, reboot triggered"}));
    EXPECT_EQ(camera_.api().audit_rows(),
              (std::vector<test::AuditRow>{
                  {"admin", "camera.reprobe", "markers cleared + reboot triggered", "192.168.1.7"}}));

    // Without markers only the reboot runs; a marker that cannot go is a warning.
    const test::LogCapture quiet("brix_server::api::camera");
    // This capture starts after the first reprobe, so it holds none of the "cleared" lines; the
    // markers are already gone and nothing more is logged.
    EXPECT_EQ(reprobe().status(), 202);
    EXPECT_TRUE(quiet.lines().empty());
    // Writing a file below the marker's name makes the marker a non-empty directory, which a plain
    // file removal cannot delete. The reboot goes ahead regardless and the answer stays 202.
    camera_.write("var/lib/brix/.camera-probe-done/keep", "");
    EXPECT_EQ(reprobe().status(), 202);
    ASSERT_EQ(quiet.lines().size(), 1U);
    EXPECT_TRUE(quiet.lines().front().starts_with("warning camera_reprobe: could not remove "))
        << quiet.lines().front();
    // One reboot for each of the three calls, including the one whose marker stayed.
    EXPECT_EQ(fakes_.calls("sudo").size(), 3U);
}

// The marker is written first so that its survival after the refusals shows they all come before
// anything is deleted.
TEST_F(CameraBootRoutes, ReprobeRefusals) {
    camera_.write("var/lib/brix/.camera-probe-done", "");
    EXPECT_EQ(reprobe(std::nullopt).status(), 401);
    EXPECT_EQ(reprobe(test::claims_for("user-ro", "ro", "readonly")).status(), 403);

    env_.set("ZUB_ARCH", "x86_64");
    const auto x86 = reprobe();
    EXPECT_EQ(x86.status(), 400);
    EXPECT_EQ(test::error_of(x86),
              "Camera auto-probe is Raspberry Pi CSI-only and is not available on N100/x86_64 installs");
    env_.set("ZUB_ARCH", "aarch64");

    // The power route's failures lock this client out here too.
    for (int i = 0; i < 5; ++i) camera_.failures().record_failure("power:192.168.1.7");
    // Five recorded failures are enough to lock this peer out, and the lockout is answered with
    // 403, not 429.
    const auto limited = reprobe();
    EXPECT_EQ(limited.status(), 403);
    EXPECT_EQ(test::error_of(limited), "rate limited");
    EXPECT_TRUE(exists("var/lib/brix/.camera-probe-done"));
    EXPECT_TRUE(fakes_.calls("sudo").empty());
    // Without this the lockout would still hold, and the failing reboot below would never be
    // reached.
    camera_.failures().clear_failures("power:192.168.1.7");

    fakes_.set_exit("sudo", 1);
    fakes_.set_stderr("sudo", "sudo: a password is required\n");
    const auto failed = reprobe();
    // The client gets only the general text; sudo's own message stays out of the answer.
    EXPECT_EQ(failed.status(), 500);
    EXPECT_EQ(test::error_of(failed), "Internal server error");
    // The markers are cleared before the reboot is tried, so they stay gone when it fails. The
    // audit row and the info line come only after a successful reboot command and are therefore
    // missing here.
    EXPECT_FALSE(exists("var/lib/brix/.camera-probe-done"));
    EXPECT_TRUE(camera_.api().audit_rows().empty());
    EXPECT_TRUE(camera_.api().app_log_lines("camera").empty());
}

}  // namespace
}  // namespace brix::api
