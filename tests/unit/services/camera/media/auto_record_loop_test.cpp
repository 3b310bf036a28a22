#include "services/camera/media/auto_record_loop.hpp"

#include <gtest/gtest.h>

#include "clock/clock.hpp"
#include "db/database.hpp"
#include "services/camera/camera_service.hpp"
#include "services/telemetry/vehicle_state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::camera {
namespace {

class AutoRecorderTest : public testing::Test {
protected:
    void record_on_arm(bool on) const {
        database_->lock()->exec(std::string("UPDATE camera_config SET record_on_arm = ") + (on ? "1" : "0") +
                                " WHERE id = 1");
    }
    void change(bool armed) {
        arm_.armed.store(armed);
        arm_.arm_changes.fetch_add(1);
    }

    test::TempDir root_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(root_ / "zub.db");
    EncoderProbe encoders_{Paths(root_.path())};
    CameraService camera_{system_clock(), Paths(root_.path()), encoders_};
    telemetry::ArmState arm_;
};

TEST_F(AutoRecorderTest, ActsOnlyOnChangesAfterItsStartWithTheSwitchOn) {
    record_on_arm(true);
    arm_.armed.store(true);
    arm_.arm_changes.store(7);  // armed before the server started
    AutoRecorder recorder(camera_, arm_, *database_, Paths(root_.path()));
    const test::LogCapture log("brix_server");
    recorder.pass();
    EXPECT_TRUE(log.lines().empty());

    record_on_arm(false);
    change(false);
    change(true);
    recorder.pass();
    EXPECT_TRUE(log.lines().empty());

    // Armed and disarmed again within one look: the flag says disarmed, and nothing was started.
    record_on_arm(true);
    change(true);
    change(false);
    recorder.pass();
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AutoRecorderTest, ArmingWithTheCameraStoppedWarnsOnceAndDoesNotRetry) {
    record_on_arm(true);
    AutoRecorder recorder(camera_, arm_, *database_, Paths(root_.path()));
    const test::LogCapture log("brix_server");
    change(true);
    recorder.pass();
    recorder.pass();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info auto-record: FC armed, starting recording",
                                                     "warning auto-record start failed: Camera is not running"}));
    // Nothing was started here, so the disarm stops nothing.
    change(false);
    recorder.pass();
    EXPECT_EQ(log.lines().size(), 2U);
}

}  // namespace
}  // namespace brix::camera
