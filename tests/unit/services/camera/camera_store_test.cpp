/*
 * Checks loading the camera settings from their single database row, and the changes made to them
 * for the host. The fixture opens a migrated database in a temporary directory, and the tests edit
 * the row with SQL before each load. For bad values the table is first replaced by one without
 * types or constraints, since the real schema would refuse or convert them. The platform changes
 * must appear in the loaded record only, so the last test ends by reading the row itself.
 */
#include "services/camera/camera_store.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::camera {
namespace {

class CameraStoreTest : public testing::Test {
protected:
    // The lock is a temporary and lasts until the end of the statement, so exec and load must not
    // be called while a test holds its own.
    void exec(const std::string& sql) { database_->lock()->exec(sql); }
    std::expected<CameraConfig, std::string> load(const std::optional<std::string>& arch = "aarch64") {
        return load_camera_config(*database_->lock(), arch);
    }
    // The schema forbids NULLs and coerces types; an older or hand-edited file may not. This
    // swaps in a table of the same columns without either.
    void loosen_table() {
        std::string columns;
        {
            // The inner block ends the query and gives the lock back before exec takes it again. A
            // statement still open on the database could also block dropping the table.
            auto db = database_->lock();
            SQLite::Statement q(*db, "SELECT name FROM pragma_table_info('camera_config')");
            while (q.executeStep()) columns += (columns.empty() ? "" : ", ") + q.getColumn(0).getString();
        }
        // Columns declared by name alone get no type affinity, so '1280' stays text and 30.0 stays
        // a real. Keeping the column order lets SELECT * copy the row as it is.
        exec("CREATE TABLE loose (" + columns + ")");
        exec("INSERT INTO loose SELECT * FROM camera_config");
        exec("DROP TABLE camera_config");
        exec("ALTER TABLE loose RENAME TO camera_config");
    }

    // Declared before the database, so it is created first and destroyed after the fixture has let
    // go of the database inside it.
    test::TempDir dir_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(dir_ / "zub.db");
};

TEST_F(CameraStoreTest, TheMigratedRowLoadsAsStored) {
    exec(
        "UPDATE camera_config SET camera_type = 'usb', usb_device = '/dev/video2', osd_callsign = 'ZB-1', "
        "camera_zoom = 2.5, max_recording_mins = 30, rtsp_url = NULL, lens_fov_deg = 120, v4l2_standard = 'pal'");
    const auto config = load();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->camera_type, "usb");
    EXPECT_EQ(config->usb_device, "/dev/video2");
    EXPECT_EQ(config->osd_callsign, "ZB-1");
    EXPECT_EQ(config->camera_zoom, 2.5F);
    EXPECT_EQ(config->max_recording_mins, 30U);
    EXPECT_FALSE(config->rtsp_url);
    EXPECT_EQ(config->lens_fov_deg, 120);
    EXPECT_EQ(config->v4l2_standard, "pal");
    EXPECT_EQ(config->thermal_palette, "ironbow");  // the column default
    EXPECT_EQ(config->destination_port, 5600);
}

TEST_F(CameraStoreTest, ValueRulesOfTheColumns) {
    // Without this the schema would turn some of the bad values into good ones or refuse the
    // update, and the load would not see them.
    loosen_table();
    struct Case {
        std::string set;
        std::string error;  // empty: loads
    };
    // Column numbers start at 0 and differ from the JSON key order: v4l2_standard is 49 here but
    // 26 there. The two range cases lie one beyond each end of the signed 32-bit range. An integer
    // is accepted for the zoom, while a real is refused for an integer column.
    const Case cases[] = {
        {"camera_zoom = 2", ""},
        {"max_recording_mins = -5, periodic_snapshot_secs = -1", ""},
        {"enabled = 7", ""},
        {"custom_pipeline = NULL", ""},
        {"osd_callsign = NULL", "column 29 (osd_callsign) holds NULL, expected text"},
        {"enabled = NULL", "column 0 (enabled) holds NULL, expected an integer"},
        {"bitrate = 2147483648", "column 5 (bitrate) holds 2147483648, out of the signed 32-bit range"},
        {"flip_vertical = -2147483649", "column 24 (flip_vertical) holds -2147483649, out of the signed 32-bit range"},
        {"resolution_width = '1280'", "column 2 (resolution_width) holds text, expected an integer"},
        {"framerate = 30.0", "column 4 (framerate) holds a real, expected an integer"},
        {"camera_zoom = 'x'", "column 31 (camera_zoom) holds text, expected a real"},
        {"camera_type = 5", "column 1 (camera_type) holds an integer, expected text"},
        {"rtsp_url = X'00'", "column 41 (rtsp_url) holds a blob, expected text"},
        {"osd_font_size = CAST(X'FF' AS TEXT)", "column 30 (osd_font_size) holds text that is not valid UTF-8"},
        {"v4l2_standard = 1", "column 49 (v4l2_standard) holds an integer, expected text"},
    };
    for (const auto& c : cases) {
        // The savepoint restores the row after each case. Rolling back to it leaves it open, so
        // the release is needed before the next round creates it again.
        exec("SAVEPOINT c");
        exec("UPDATE camera_config SET " + c.set);
        const auto config = load();
        if (c.error.empty()) {
            EXPECT_TRUE(config) << c.set << ": " << config.error();
        } else {
            ASSERT_FALSE(config) << c.set;
            EXPECT_EQ(config.error(), c.error) << c.set;
        }
        exec("ROLLBACK TO c");
        exec("RELEASE c");
    }
    // Repeats the unusual values that load, now to see the results: 2 becomes 2.0, a negative
    // duration becomes 0 and any non-zero flag is true.
    exec("UPDATE camera_config SET camera_zoom = 2, max_recording_mins = -5, enabled = 7");
    const auto config = load();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->camera_zoom, 2.0F);
    EXPECT_EQ(config->max_recording_mins, 0U);
    EXPECT_TRUE(config->enabled);

    // A missing row is an error and not a reason to fall back to the factory record.
    exec("DELETE FROM camera_config");
    EXPECT_EQ(load().error(), "Query returned no rows");
}

TEST_F(CameraStoreTest, PlatformRewriteOnLoadLeavesTheRow) {
    // The row is filled with settings that belong to a CSI camera, and the RTSP address is left
    // empty so that the x86 default has to supply it.
    exec(
        "UPDATE camera_config SET camera_type = 'rpicam', osd_enabled = 1, usb_device = '/dev/video1', "
        "v4l2_standard = 'pal', tuning_file = 'imx477.json', rpicam_camera_name = 'imx477', rtsp_url = NULL");
    // The record stays as stored both on aarch64 and when the architecture is unknown.
    for (const auto& arch : {std::optional<std::string>{}, std::optional<std::string>{"aarch64"}}) {
        const auto unchanged = load(arch);
        ASSERT_TRUE(unchanged) << unchanged.error();
        EXPECT_EQ(unchanged->camera_type, "rpicam");
        EXPECT_TRUE(unchanged->osd_enabled);
        EXPECT_EQ(unchanged->tuning_file, "imx477.json");
        EXPECT_EQ(unchanged->rpicam_camera_name, "imx477");
        EXPECT_EQ(unchanged->usb_device, "/dev/video1");
    }

    const auto x86 = load("x86_64");
    ASSERT_TRUE(x86) << x86.error();
    // On x86_64 the CSI camera becomes an RTSP one with passthrough. The overlay is switched off
    // and the device and tuning settings are cleared, since they belonged to the replaced camera.
    EXPECT_EQ(x86->camera_type, "rtsp");
    EXPECT_EQ(x86->rtsp_url, "rtsp://192.168.144.25:8554/main.264");
    EXPECT_TRUE(x86->rtsp_passthrough);
    EXPECT_FALSE(x86->osd_enabled);
    EXPECT_FALSE(x86->usb_device);
    EXPECT_FALSE(x86->v4l2_standard);
    EXPECT_FALSE(x86->tuning_file);
    EXPECT_FALSE(x86->rpicam_camera_name);
    // The other common name of the architecture, in capitals, must lead to the same rewrite.
    EXPECT_EQ(load("AMD64")->camera_type, "rtsp");

    // Only a CSI camera keeps the libcamera settings; other cameras keep the rest as stored.
    exec("UPDATE camera_config SET camera_type = 'usb'");
    for (const auto& arch : {std::optional<std::string>{"aarch64"}, std::optional<std::string>{"x86_64"}}) {
        const auto usb = load(arch);
        ASSERT_TRUE(usb) << usb.error();
        EXPECT_EQ(usb->camera_type, "usb");
        EXPECT_FALSE(usb->tuning_file);
        EXPECT_FALSE(usb->rpicam_camera_name);
        EXPECT_EQ(usb->usb_device, "/dev/video1");
        EXPECT_TRUE(usb->osd_enabled);
    }
    // With no architecture known nothing is cleared, so even a usb camera keeps its tuning file.
    EXPECT_EQ(load(std::nullopt)->tuning_file, "imx477.json");

    auto db = database_->lock();
    // In SQLite, joining with NULL gives NULL, so this one value shows that both columns still
    // hold what was stored after all the loads above.
    SQLite::Statement q(*db, "SELECT camera_type || tuning_file FROM camera_config");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "usbimx477.json");
}

}  // namespace
}  // namespace brix::camera
