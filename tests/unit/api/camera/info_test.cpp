/*
 * Checks the camera_info report against a simulated Raspberry Pi 5 made of a canned rpicam-hello
 * listing, files under a system root and a camera_config table. The fixture sets up the full
 * picture; the first test pins the whole answer, and the later ones change or remove single
 * sources and look at the fields that depend on them. The listing is cached for 30 seconds of the
 * fixture's clock, so a test that changes it has to advance the clock first.
 */
#include "api/camera/info.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/json.hpp>

#include "support/camera_api_fixture.hpp"
#include "support/fake_helpers.hpp"
#include "support/scoped_env.hpp"

namespace brix::api {
namespace {

using namespace std::string_view_literals;

// Each camera line gives an index, a sensor name and, in the last parentheses, the path reported
// as camera_name. The mode line below belongs to that camera, and its quoted pixel format does not
// appear in the reported mode.
constexpr std::string_view kListing =
    "Available cameras\n"
    "0 : imx708 [4608x2592 10-bit RGGB] (/base/axi/pcie@120000/rp1/i2c@88000/imx708@1a)\n"
    "    Modes: 'SRGGB10_CSI2P' : 1536x864 [120.13 fps - (768, 432)/3072x1728 crop]\n"
    "1 : ov5647 [2592x1944 10-bit GBRG] (/base/axi/pcie@120000/rp1/i2c@80000/ov5647@36)\n"
    "    Modes: 'SGBRG10_CSI2P' : 640x480 [58.92 fps - (16, 0)/2560x1920 crop]\n";

// A Raspberry Pi 5 with two CSI cameras and a USB webcam.
class CameraInfo : public testing::Test {
protected:
    CameraInfo() {
        fakes_.set_stdout("rpicam-hello", kListing);
        // Device tree strings end in a NUL byte. The sv literal keeps it, where a plain C string
        // would lose it, so the test can show that board_model comes back without it.
        camera_.write("sys/firmware/devicetree/base/model", "Raspberry Pi 5 Model B Rev 1.0\0"sv);
        // Three forms in one file: a parameter to drop, an indented line to accept and a comment
        // to skip, which leaves imx708 and vc4-kms-v3d.
        camera_.write("boot/firmware/config.txt",
                      "dtoverlay=imx708,cam0\n  dtoverlay=vc4-kms-v3d\n#dtoverlay=ov5647\n");
        // The names are written out of order and one is not a sensor: the report must list imx708
        // before ov5647 and leave vc4-kms-v3d out of available_sensors.
        for (const auto* name : {"ov5647.dtbo", "imx708.dtbo", "vc4-kms-v3d.dtbo"})
            camera_.write(std::string("boot/firmware/overlays/") + name, "");
        camera_.write("usr/share/libcamera/ipa/rpi/pisp/imx708.json", "{}");
        camera_.write("usr/share/libcamera/ipa/rpi/vc4/ov5647.json", "{}");
        // A file called only ".json" and one with another extension must both stay out of
        // tuning_files.
        camera_.write("usr/share/libcamera/ipa/rpi/vc4/.json", "{}");
        camera_.write("usr/share/libcamera/ipa/rpi/vc4/README.txt", "");
        camera_.write("sys/class/video4linux/video0/name", "HD USB Camera\n");
        camera_.write("sys/class/video4linux/video0/device/uevent", "DRIVER=uvcvideo\n");
    }

    boost::json::object info() const {
        const auto response = test::answer([&] { return camera_info(test::api_request({}), camera_.routes()); });
        EXPECT_EQ(response.status(), 200);
        return test::json_of(response).as_object();
    }

    test::CameraApiFixture camera_;
    // The fakes succeed unless told otherwise, which is how h265_encoder_available comes out true
    // in the first test; the x86 test makes gst-inspect-1.0 exit with 1 and expects false.
    test::FakeHelpers fakes_{"rpicam-hello", "v4l2-ctl", "gst-inspect-1.0", "vainfo"};
    test::ScopedEnv env_;
};

TEST_F(CameraInfo, ARaspberryPiFiveWithTwoCameras) {
    const auto response = test::answer([&] { return camera_info(test::api_request({}), camera_.routes()); });
    // The body is compared as text, so a field added, renamed or moved fails here. The tuning
    // files are reported by their path on the device, without the system root in front.
    EXPECT_EQ(test::body_of(response),
              R"({"active_codec":"h264","approx_latency_ms":120,"available_sensors":["imx708","ov5647"],)"
              R"("board_model":"Raspberry Pi 5 Model B Rev 1.0","cam_ports":2,)"
              R"("configured_overlays":["imx708","vc4-kms-v3d"],"configured_rpicam_camera_missing":false,)"
              R"("configured_rpicam_camera_name":null,"csi_cameras":[)"
              R"({"camera_name":"/base/axi/pcie@120000/rp1/i2c@88000/imx708@1a","index":0,)"
              R"("modes":["1536x864 [120.13 fps - (768, 432)/3072x1728 crop]"],"sensor":"imx708"},)"
              R"({"camera_name":"/base/axi/pcie@120000/rp1/i2c@80000/ov5647@36","index":1,)"
              R"("modes":["640x480 [58.92 fps - (16, 0)/2560x1920 crop]"],"sensor":"ov5647"}],)"
              R"("csi_supported":true,"h265_encoder_available":true,)"
              R"("modes":["1536x864 [120.13 fps - (768, 432)/3072x1728 crop]"],"platform_arch":"aarch64",)"
              R"("preview_mode":"webrtc","selected_csi_camera_index":0,)"
              R"("selected_csi_camera_name":"/base/axi/pcie@120000/rp1/i2c@88000/imx708@1a","sensor":"imx708",)"
              R"("source_framerate":30,"source_resolution":{"height":720,"width":1280},)"
              R"("tuning_files":["/usr/share/libcamera/ipa/rpi/pisp/imx708.json",)"
              R"("/usr/share/libcamera/ipa/rpi/vc4/ov5647.json"],)"
              R"("usb_devices":[{"device":"/dev/video0","driver":"uvcvideo","modes":[],"modes_probed":false,)"
              R"("name":"HD USB Camera"}]})");
}

TEST_F(CameraInfo, TheConfiguredCameraNameSelects) {
    struct Case {
        std::string listing;
        std::optional<std::string> configured;
        boost::json::value index;
        bool missing;
    };
    // The configured name is trimmed, and a blank one counts as not configured, so camera 0 is
    // selected. A name that matches no camera selects nothing and sets the missing flag; it does
    // not fall back to camera 0. Without cameras the flag is set only if a name was configured.
    const std::vector<Case> cases = {
        {std::string(kListing), std::nullopt, 0, false},
        {std::string(kListing), " /base/axi/pcie@120000/rp1/i2c@80000/ov5647@36 ", 1, false},
        {std::string(kListing), "/base/imx219@10", nullptr, true},
        {std::string(kListing), "   ", 0, false},
        {"No cameras available!\n", std::nullopt, nullptr, false},
        {"No cameras available!\n", "/base/imx219@10", nullptr, true},
    };
    for (const auto& c : cases) {
        camera_.clock().advance(std::chrono::seconds(30));  // past the cached listing
        fakes_.set_stdout("rpicam-hello", c.listing);
        // The name is pasted into the SQL unescaped, so the names in the table must not contain a
        // single quote.
        camera_.execute(c.configured ? "UPDATE camera_config SET rpicam_camera_name = '" + *c.configured + "'"
                                     : "UPDATE camera_config SET rpicam_camera_name = NULL");
        const auto body = info();
        const auto label = c.listing + c.configured.value_or("(none)");
        EXPECT_EQ(body.at("selected_csi_camera_index"), c.index) << label;
        EXPECT_EQ(body.at("configured_rpicam_camera_missing"), c.missing) << label;
        // Sensor, camera name and modes describe the selected camera, so they are empty together
        // with the index.
        if (c.index.is_null()) {
            EXPECT_TRUE(body.at("sensor").is_null()) << label;
            EXPECT_TRUE(body.at("selected_csi_camera_name").is_null()) << label;
            EXPECT_TRUE(body.at("modes").as_array().empty()) << label;
        }
    }
}

TEST_F(CameraInfo, AnX86HostListsOnlyItsV4l2Devices) {
    env_.set("ZUB_ARCH", "x86_64");
    fakes_.set_exit("gst-inspect-1.0", 1);
    const auto body = info();
    EXPECT_EQ(body.at("platform_arch"), "x86_64");
    EXPECT_EQ(body.at("csi_supported"), false);
    EXPECT_EQ(body.at("cam_ports"), 0);
    EXPECT_EQ(body.at("h265_encoder_available"), false);
    // The fixture's Raspberry Pi files are still in place, so these lists are empty because the
    // sources are skipped, not because they are missing.
    for (const auto* key : {"csi_cameras", "configured_overlays", "available_sensors", "tuning_files", "modes"})
        EXPECT_TRUE(body.at(key).as_array().empty()) << key;
    EXPECT_EQ(body.at("usb_devices").as_array().size(), 1U);
    EXPECT_TRUE(fakes_.calls("rpicam-hello").empty());
}

TEST_F(CameraInfo, WithoutADeclaredArchitectureCsiDetectionRuns) {
    env_.unset("ZUB_ARCH");
    camera_.write("boot/firmware/config.txt", "\xff");  // not text: the old place is read
    camera_.write("boot/config.txt", "dtoverlay=ov5647\n");
    // With this directory gone the names have to come from boot/overlays, which holds only imx219.
    std::filesystem::remove_all(camera_.sysroot() / "boot/firmware/overlays");
    camera_.write("boot/overlays/imx219.dtbo", "");
    camera_.write("sys/firmware/devicetree/base/model", "Raspberry Pi 4 Model B Rev 1.4");
    const auto body = info();
    // The reported platform reads x86_64, yet CSI detection runs: it is switched off by a declared
    // ZUB_ARCH, not by the value reported here.
    EXPECT_EQ(body.at("platform_arch"), "x86_64");
    EXPECT_EQ(body.at("csi_supported"), true);
    // One port for this Pi 4 model, against two for the Pi 5 in the first test.
    EXPECT_EQ(body.at("cam_ports"), 1);
    EXPECT_EQ(body.at("csi_cameras").as_array().size(), 2U);
    EXPECT_EQ(body.at("configured_overlays"), boost::json::array({"ov5647"}));
    EXPECT_EQ(body.at("available_sensors"), boost::json::array({"imx219"}));
    // A second call within 30 s reuses the listing.
    info();
    // The clock has not moved between the two calls, so the second is answered from the cache and
    // the program ran once.
    EXPECT_EQ(fakes_.calls("rpicam-hello").size(), 1U);
}

TEST_F(CameraInfo, NothingReadableGivesDefaults) {
    // The root is emptied and created again, so the directory exists but every file the report
    // reads is missing.
    std::filesystem::remove_all(camera_.sysroot().path());
    std::filesystem::create_directory(camera_.sysroot().path());
    fakes_.set_stdout("rpicam-hello", "");
    // Without the table the stored settings cannot be read; the report still answers 200 and falls
    // back to h264, 1280x720 and 30 frames.
    camera_.execute("DROP TABLE camera_config");
    const auto body = info();
    EXPECT_EQ(body.at("board_model"), "");
    // An unknown board counts as having one port, whereas a declared x86 host has none.
    EXPECT_EQ(body.at("cam_ports"), 1);
    EXPECT_EQ(body.at("active_codec"), "h264");
    EXPECT_EQ(body.at("source_resolution"), (boost::json::object{{"height", 720}, {"width", 1280}}));
    EXPECT_EQ(body.at("source_framerate"), 30);
    EXPECT_TRUE(body.at("configured_rpicam_camera_name").is_null());
    for (const auto* key : {"csi_cameras", "configured_overlays", "available_sensors", "tuning_files", "usb_devices"})
        EXPECT_TRUE(body.at(key).as_array().empty()) << key;
}

}  // namespace
}  // namespace brix::api
