// What start-up reads from the database into the camera and telemetry services.
#include "services/telemetry/boot_autostart.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "app_log/app_logger.hpp"
#include "clock/clock.hpp"
#include "platform/paths.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/osd_settings.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "support/app_log_rows.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::telemetry {
namespace {

// Gives each test its own temporary directory, database file, logger and telemetry service, so
// rows changed by one test do not reach the next. The declaration order matters: the database
// opens a file under dir_ and the logger starts on that database, so both must come after what
// they use. Destruction runs in reverse, which removes the directory last.
class StartupReadsTest : public testing::Test {
protected:
    void exec(const char* sql) { database_->lock()->exec(sql); }

    std::vector<std::string> app_rows() { return test::app_log_rows(*database_, *app_log_); }

    test::TempDir dir_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(dir_ / "zub.db");
    std::shared_ptr<app_log::AppLogger> app_log_ = app_log::AppLogger::start(database_).value();
    TelemetryService telemetry_{system_clock()};
    test::LogCapture log_{"brix_server"};
};

TEST_F(StartupReadsTest, OsdSettingsFollowTheLoadedConfigurationAndKeepDefaultsWithoutIt) {
    const Paths paths(dir_.path());
    test::ScopedEnv env;
    env.set("ZUB_ARCH", "aarch64");
    camera::CameraService camera(system_clock(), paths);
    // The values differ from what a service without a row reports (enabled, empty callsign, medium
    // font), so the checks below can pass only if the row was read. The UPDATE relies on the
    // migrated database already holding the row with id 1.
    exec(
        "UPDATE camera_config SET osd_enabled = 0, osd_callsign = 'ZB-1', osd_font_size = 'large', "
        "osd_custom_text = 'hi' WHERE id = 1");
    camera::load_osd_settings(*database_, paths, camera);
    EXPECT_FALSE(camera.osd_enabled());
    EXPECT_EQ(camera.osd_texts().callsign, "ZB-1");
    EXPECT_EQ(camera.osd_texts().font_size, "large");
    EXPECT_EQ(camera.osd_texts().custom_text, "hi");

    // An x86 host runs the stored CSI camera as an IP camera, without the display.
    env.set("ZUB_ARCH", "x86_64");
    // The column now says enabled, so the false expected below comes from the architecture and not
    // from the stored value. The texts are still loaded, as the callsign shows.
    exec("UPDATE camera_config SET osd_enabled = 1");
    camera::CameraService on_x86(system_clock(), paths);
    camera::load_osd_settings(*database_, paths, on_x86);
    EXPECT_FALSE(on_x86.osd_enabled());
    EXPECT_EQ(on_x86.osd_texts().callsign, "ZB-1");

    camera::CameraService fresh(system_clock(), paths);
    // With the row gone the load leaves the service as built. ZUB_ARCH is still x86_64 here, yet
    // the display stays enabled, because there is no stored camera to convert.
    exec("DELETE FROM camera_config");
    camera::load_osd_settings(*database_, paths, fresh);
    EXPECT_TRUE(fresh.osd_enabled());
    EXPECT_EQ(fresh.osd_texts().callsign, "");
    EXPECT_EQ(fresh.osd_texts().font_size, "medium");
}

TEST_F(StartupReadsTest, TelemetryBootBranches) {
    struct Case {
        const char* setup;
        const char* line;               // process-log line
        std::vector<std::string> rows;  // application-log rows
        bool running;
    };
    // Port 0 lets the system pick a free UDP port, so the successful case cannot collide with
    // another process. Port 70000 is above 65535, the highest port number, and must be refused
    // with the same reason in both logs.
    const Case cases[] = {
        {"UPDATE telemetry_config SET enabled = 0",
         "telemetry: persisted config is disabled; not auto-starting",
         {},
         false},
        {"UPDATE telemetry_config SET enabled = 1, connection_type = 'udp', udp_bind_port = 0",
         "telemetry: auto-started from persisted config",
         {"info telemetry Telemetry auto-started at boot"},
         true},
        {"UPDATE telemetry_config SET enabled = 1, connection_type = 'udp', udp_bind_port = 70000",
         "telemetry: boot auto-start failed: udp_bind_port 70000 out of range",
         {"warn telemetry Telemetry boot auto-start failed: udp_bind_port 70000 out of range"},
         false},
    };
    for (const auto& c : cases) {
        // The rows are compared as a whole list, so those of the previous case must go first. The
        // stop is needed too: the successful case leaves the service running, which would spoil
        // the check of the failing case after it.
        exec("DELETE FROM system_logs");
        telemetry_.stop();
        exec(c.setup);
        // A new capture for each case keeps the count at one line per boot attempt.
        test::LogCapture log("brix_server");
        telemetry_boot_autostart(*database_, *app_log_, telemetry_);
        EXPECT_EQ(log.count(c.line), 1u) << c.setup;
        EXPECT_EQ(app_rows(), c.rows) << c.setup;
        EXPECT_EQ(telemetry_.running(), c.running) << c.setup;
    }
}

TEST_F(StartupReadsTest, AnEndpointWithANullStopsTheBootStart) {
    exec("UPDATE telemetry_config SET enabled = 1, connection_type = 'udp', udp_bind_port = 0");
    exec(
        "INSERT INTO telemetry_endpoints (id, name, host, port, protocol, enabled) VALUES ('e1', 'gcs', '127.0.0.1', "
        "14550, 'udp', 0)");
    auto stored = load_stored_telemetry(*database_);
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->endpoints.size(), 1u);  // loaded although disabled
    EXPECT_FALSE(stored->endpoints[0].enabled);

    // The schema forbids the NULL; an older or hand-edited file may still hold one.
    exec("DROP TABLE telemetry_endpoints");
    exec(
        "CREATE TABLE telemetry_endpoints (id TEXT, name TEXT, host TEXT, port INTEGER, protocol TEXT, enabled "
        "INTEGER)");
    // The configuration still says enabled with a usable port, so it is the NULL name that keeps
    // the service from starting.
    exec("INSERT INTO telemetry_endpoints VALUES ('e2', NULL, '127.0.0.1', 14550, 'udp', 1)");
    telemetry_boot_autostart(*database_, *app_log_, telemetry_);
    EXPECT_FALSE(telemetry_.running());
    // Only the fixed head of the message is compared, since the rest is the error text of the
    // failed load.
    EXPECT_EQ(log_.count("telemetry: failed to load startup config: "), 1u);
    const auto rows = app_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].starts_with("warn telemetry Failed to load telemetry startup config: ")) << rows[0];
}

}  // namespace
}  // namespace brix::telemetry
