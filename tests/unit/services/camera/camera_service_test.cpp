/*
 * Checks the parts of the camera service that need no running pipeline. One test reads the
 * shutdown grace period from the environment, one decides which settings changes need a pipeline
 * restart, and one asks an idle service for its state. The restart test applies one change at a
 * time to a copy of a base record, then repeats the dependent fields with their switch turned on.
 */
#include "services/camera/camera_service.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "clock/clock.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

TEST(ShutdownGrace, ReadsSecondsClampedToOneToSixty) {
    // Numbers are clamped, so 0 gives 1 and 500 gives 60. Text that is not a plain number falls
    // back to 5, and that includes "-3", which is not clamped to 1. A leading plus is accepted, a
    // leading space is not.
    const std::vector<std::pair<std::optional<std::string>, int>> cases = {
        {std::nullopt, 5}, {"0", 1}, {"7", 7}, {"+9", 9}, {"500", 60}, {"abc", 5}, {" 7", 5}, {"", 5}, {"-3", 5},
    };
    for (const auto& [value, seconds] : cases) {
        test::ScopedEnv env;
        if (value) {
            env.set("ZUB_CAMERA_SHUTDOWN_GRACE_SECS", *value);
        } else {
            // The variable may already be set where the tests run, so the unset case has to remove
            // it explicitly.
            env.unset("ZUB_CAMERA_SHUTDOWN_GRACE_SECS");
        }
        EXPECT_EQ(shutdown_grace().count(), seconds) << value.value_or("unset");
    }
}

struct Change {
    const char* name;
    std::function<void(CameraConfig&)> apply;
    bool restarts;
};

TEST(PipelineChanges, ComparedFieldsRestartAndCosmeticOnesDoNot) {
    auto active = CameraConfig::factory();
    // The base is chosen so that some fields have no effect: a usb camera ignores the RTSP
    // address, and with FEC and adaptive bitrate off their detail settings do not count.
    active.camera_type = "usb";
    active.fec_enabled = false;
    active.adaptive_bitrate = false;
    // The zoom case moves by a single float step, from 1.0 to about 1.00000012. It still restarts,
    // so the comparison has no tolerance.
    const std::vector<Change> changes = {
        {"nothing", [](CameraConfig&) {}, false},
        {"camera_type", [](CameraConfig& c) { c.camera_type = "test"; }, true},
        {"usb_device", [](CameraConfig& c) { c.usb_device = "/dev/video3"; }, true},
        {"rtsp_url of a usb camera", [](CameraConfig& c) { c.rtsp_url = "rtsp://10.0.0.2/x"; }, false},
        {"v4l2_standard of a usb camera", [](CameraConfig& c) { c.v4l2_standard = "pal"; }, false},
        {"bitrate", [](CameraConfig& c) { c.bitrate += 1; }, true},
        {"destination_port", [](CameraConfig& c) { c.destination_port += 1; }, true},
        {"srt_passphrase", [](CameraConfig& c) { c.srt_passphrase = "0123456789"; }, true},
        {"camera_zoom bits", [](CameraConfig& c) { c.camera_zoom = std::nextafter(c.camera_zoom, 2.0F); }, true},
        {"osd_enabled", [](CameraConfig& c) { c.osd_enabled = !c.osd_enabled; }, true},
        {"custom_pipeline", [](CameraConfig& c) { c.custom_pipeline = "videotestsrc ! fakesink"; }, true},
        {"fec_percentage with FEC off", [](CameraConfig& c) { c.fec_percentage += 10; }, false},
        {"min_bitrate without adaptive", [](CameraConfig& c) { c.min_bitrate += 1; }, false},
        {"enabled", [](CameraConfig& c) { c.enabled = !c.enabled; }, false},
        {"osd_callsign", [](CameraConfig& c) { c.osd_callsign = "ZB-1"; }, false},
        {"recording_prefix", [](CameraConfig& c) { c.recording_prefix = "flight"; }, false},
        {"record_on_arm", [](CameraConfig& c) { c.record_on_arm = !c.record_on_arm; }, false},
        {"lens_fov_deg", [](CameraConfig& c) { c.lens_fov_deg = 120; }, false},
    };
    for (const auto& change : changes) {
        // A new copy per case keeps one change from adding to the next.
        auto next = active;
        change.apply(next);
        EXPECT_EQ(pipeline_changes(active, next), change.restarts) << change.name;
    }

    // The fields that were ignored above count as soon as their feature is on, here with both
    // records having it on. Switching the feature itself would hide what is tested.
    auto fec = active;
    fec.fec_enabled = true;
    auto more_fec = fec;
    more_fec.fec_percentage += 10;
    EXPECT_TRUE(pipeline_changes(fec, more_fec));
    auto adaptive = active;
    adaptive.adaptive_bitrate = true;
    auto wider = adaptive;
    wider.max_bitrate += 1;
    EXPECT_TRUE(pipeline_changes(adaptive, wider));
    auto rtsp = active;
    rtsp.camera_type = "rtsp";
    auto moved = rtsp;
    moved.rtsp_url = "rtsp://10.0.0.3/y";
    EXPECT_TRUE(pipeline_changes(rtsp, moved));
}

TEST(CameraServiceIdle, NeedsARestartAndAnswersH264WithNothingStarted) {
    const test::TempDir root;
    CameraService camera(system_clock(), Paths(root.path()));
    EXPECT_FALSE(camera.is_running());
    // With nothing running there is no active record to compare with, so even the factory settings
    // need a start.
    EXPECT_TRUE(camera.config_needs_restart(CameraConfig::factory()));
    EXPECT_EQ(camera.active_encoder_codec(), "h264");
    // The directory lies under the given root and carries a trailing slash, which the test adds by
    // hand because string() has none.
    EXPECT_EQ(camera.hls_dir(), (root / "var/lib/brix/hls").string() + "/");
    // Stopping an idle service counts as success.
    EXPECT_TRUE(camera.stop(kStopCamera));
}

}  // namespace
}  // namespace brix::camera
