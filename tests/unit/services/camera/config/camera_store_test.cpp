#include "services/camera/config/camera_store.hpp"

#include <gtest/gtest.h>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::camera {
namespace {

class CameraStoreTest : public testing::Test {
protected:
    void exec(const std::string& sql) { database_->lock()->exec(sql); }
    std::expected<CameraConfig, std::string> load(const std::optional<std::string>& arch = "aarch64") {
        return load_camera_config(*database_->lock(), arch);
    }
    // The schema forbids NULLs and coerces types; an older or hand-edited file may not. This
    // swaps in a table of the same columns without either.
    void loosen_table() {
        std::string columns;
        {
            auto db = database_->lock();
            SQLite::Statement q(*db, "SELECT name FROM pragma_table_info('camera_config')");
            while (q.executeStep()) columns += (columns.empty() ? "" : ", ") + q.getColumn(0).getString();
        }
        exec("CREATE TABLE loose (" + columns + ")");
        exec("INSERT INTO loose SELECT * FROM camera_config");
        exec("DROP TABLE camera_config");
        exec("ALTER TABLE loose RENAME TO camera_config");
    }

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
    loosen_table();
    struct Case {
        std::string set;
        std::string error;  // empty: loads
    };
    const Case cases[] = {
        {"camera_zoom = 2", ""},
        {"max_recording_mins = -5, periodic_snapshot_secs = -1", ""},
        {"enabled = 7", ""},
        {"custom_pipeline = NULL", ""},
        {"osd_callsign = NULL", "column 35 (osd_callsign) holds NULL, expected text"},
        {"enabled = NULL", "column 0 (enabled) holds NULL, expected an integer"},
        {"bitrate = 2147483648", "column 5 (bitrate) holds 2147483648, out of the signed 32-bit range"},
        {"flip_vertical = -2147483649", "column 24 (flip_vertical) holds -2147483649, out of the signed 32-bit range"},
        {"resolution_width = '1280'", "column 2 (resolution_width) holds text, expected an integer"},
        {"framerate = 30.0", "column 4 (framerate) holds a real, expected an integer"},
        {"camera_zoom = 'x'", "column 37 (camera_zoom) holds text, expected a real"},
        {"camera_type = 5", "column 1 (camera_type) holds an integer, expected text"},
        {"rtsp_url = X'00'", "column 29 (rtsp_url) holds a blob, expected text"},
        {"osd_font_size = CAST(X'FF' AS TEXT)", "column 36 (osd_font_size) holds text that is not valid UTF-8"},
        {"v4l2_standard = 1", "column 26 (v4l2_standard) holds an integer, expected text"},
    };
    for (const auto& c : cases) {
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
    exec("UPDATE camera_config SET camera_zoom = 2, max_recording_mins = -5, enabled = 7");
    const auto config = load();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->camera_zoom, 2.0F);
    EXPECT_EQ(config->max_recording_mins, 0U);
    EXPECT_TRUE(config->enabled);

    exec("DELETE FROM camera_config");
    EXPECT_EQ(load().error(), "Query returned no rows");
}

TEST_F(CameraStoreTest, PlatformRewriteOnLoadLeavesTheRow) {
    exec(
        "UPDATE camera_config SET camera_type = 'rpicam', osd_enabled = 1, usb_device = '/dev/video1', "
        "v4l2_standard = 'pal', tuning_file = 'imx477.json', rpicam_camera_name = 'imx477', rtsp_url = NULL");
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
    EXPECT_EQ(x86->camera_type, "rtsp");
    EXPECT_EQ(x86->rtsp_url, "rtsp://192.168.144.25:8554/main.264");
    EXPECT_TRUE(x86->rtsp_passthrough);
    EXPECT_FALSE(x86->osd_enabled);
    EXPECT_FALSE(x86->usb_device);
    EXPECT_FALSE(x86->v4l2_standard);
    EXPECT_FALSE(x86->tuning_file);
    EXPECT_FALSE(x86->rpicam_camera_name);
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
    EXPECT_EQ(load(std::nullopt)->tuning_file, "imx477.json");

    auto db = database_->lock();
    SQLite::Statement q(*db, "SELECT camera_type || tuning_file FROM camera_config");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "usbimx477.json");
}

// Every member holds a value of its own, so a parameter bound to the wrong column shows, and one
// the store leaves out cannot pass as its default.
TEST_F(CameraStoreTest, ASavedRecordLoadsBackWholeAndKeepsThePassphraseWhenAsked) {
    CameraConfig c;
    c.enabled = true;
    c.camera_type = "usb";
    c.resolution_width = 1024, c.resolution_height = 576, c.framerate = 25, c.bitrate = 1234567;
    c.protocol = "srt", c.destination_host = "10.1.2.3", c.destination_port = 5602, c.hls_enabled = true;
    c.custom_pipeline = "videotestsrc ! fakesink", c.thermal_palette = "rainbow", c.thermal_device = "/dev/video4";
    c.keyframe_interval = 3, c.fec_enabled = true, c.fec_percentage = 30, c.adaptive_bitrate = true;
    c.min_bitrate = 200001, c.max_bitrate = 3000003, c.intra_refresh = true, c.srt_latency = 222;
    c.srt_passphrase = "written-pass-9", c.rtp_listen_port = 5611, c.flip_horizontal = true, c.flip_vertical = true;
    c.usb_device = "/dev/video2", c.v4l2_standard = "ntsc", c.tuning_file = "imx708.json";
    c.rpicam_camera_name = "cam-id", c.rtsp_url = "rtsp://10.1.2.4/s", c.rtsp_passthrough = true;
    c.passthrough_browser_preview = true, c.passthrough_inference = true, c.lens_fov_deg = 140;
    c.osd_enabled = true, c.osd_callsign = "ZB-7", c.osd_font_size = "large", c.camera_zoom = 1.5F;
    c.encoder_speed_preset = "veryfast", c.encoder_h264_profile = "high", c.encoder_codec = "h265";
    c.preview_enabled = true, c.recording_prefix = "run", c.osd_custom_text = "hello", c.preview_resolution = "540p";
    c.preview_quality = 77, c.source_resolution = "1080p", c.record_on_arm = true, c.max_recording_mins = 45;
    c.periodic_snapshot_secs = 9;
    const CameraConfig defaults;
    boost::mp11::mp_for_each<boost::describe::describe_members<CameraConfig, boost::describe::mod_public>>(
        [&](auto member) { EXPECT_NE(c.*member.pointer, defaults.*member.pointer) << member.name << " is not set"; });
    ASSERT_TRUE(save_camera_config(*database_->lock(), c, PassphraseSave::kWrite));
    const auto loaded = load(std::nullopt);  // no platform rewrite
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->to_json(), c.to_json());
    EXPECT_TRUE(*loaded == c);  // the answer masks the passphrase

    auto next = c;
    next.srt_passphrase.reset();
    next.osd_callsign = "ZB-8";
    ASSERT_TRUE(save_camera_config(*database_->lock(), next, PassphraseSave::kKeepStored));
    const auto kept = load();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->srt_passphrase, "written-pass-9");
    EXPECT_EQ(kept->osd_callsign, "ZB-8");
    ASSERT_TRUE(save_camera_config(*database_->lock(), next, PassphraseSave::kWrite));
    EXPECT_EQ(load()->srt_passphrase, std::nullopt);
}

}  // namespace
}  // namespace brix::camera
