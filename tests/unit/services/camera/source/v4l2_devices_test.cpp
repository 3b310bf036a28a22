/*
 * Checks which video nodes list_v4l2_devices reports, and under which path, name, driver and
 * modes, using a directory tree built in a temporary root. The fixture writes sysfs entries,
 * device nodes and stable links, and puts a fake v4l2-ctl in place of the real helper. Tests
 * change the tree or the fake's output and exit code first and then call list(), which reads the
 * tree afresh.
 */
#include "services/camera/source/v4l2_devices.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

namespace fs = std::filesystem;

// The second size has no interval line, so its mode is expected without a frame rate, while the
// first one gets 25.0.
constexpr std::string_view kGrabberModes =
    "\t[0]: 'YUYV' (YUYV 4:2:2)\n"
    "\t\tSize: Discrete 720x576\n"
    "\t\t\tInterval: Discrete 0.040s (25.000 fps)\n"
    "\t\tSize: Discrete 720x480\n";

// A device tree with what a Raspberry Pi 5 with a USB webcam and an analogue grabber shows.
class V4l2Tree : public testing::Test {
protected:
    // Of these seven nodes only video0, video7 and video10 belong in the list. video4 has the same
    // driver as video0, so its blank name is what keeps it out.
    V4l2Tree() {
        node("video0", "HD USB Camera\n", "uvcvideo", "");
        node("video1", "bcm2835-isp", "bcm2835-isp", "");
        node("video2", "rp1-cfe-fe_image0", std::nullopt, "");
        node("video3", "Image capture", std::nullopt, "MAJOR=81\nDRIVER=unicam\n");
        node("video4", "  ", "uvcvideo", "");
        // With no driver link the driver has to come from uevent. The blank DRIVER line must be
        // passed over and the padded one trimmed to give "uvcvideo".
        node("video7", "Webcam C270", std::nullopt, "MAJOR=81\nDRIVER=  \nDRIVER= uvcvideo \n");
        node("video10", "USB2.0 Video Capture", "usbtv", "");
        // Neither entry is "video" followed by digits alone. Reading video5x as number 5 would add
        // a device to the list.
        root_.write("sys/class/video4linux/videos/name", "not a node");
        root_.write("sys/class/video4linux/video5x/name", "not a node");
        // Two by-id links lead to video0, and the expected one, usb-A_HD_Camera, sorts first
        // although it is made second.
        link("dev/v4l/by-id/usb-HD_Camera-video-index0", "../../video0");
        link("dev/v4l/by-id/usb-A_HD_Camera-video-index0", "../../video0");
        link("dev/v4l/by-id/usb-HD_Camera-video-index1", "../../video1");
        // A space sorts before a hyphen, so this link would come first for video0 if names with
        // spaces were accepted.
        link("dev/v4l/by-id/usb bad name", "../../video0");
        link("dev/v4l/by-path/platform-xhci-hcd.0-usb-0:1:1.0-video-index0", "../../video0");
        // video10 has no by-id link, so it falls back to this one, whereas video0 keeps its by-id
        // name despite having a by-path link too.
        link("dev/v4l/by-path/platform-xhci-hcd.1-usb-0:2:1.0-video-index0", "../../video10");
        fakes_.set_stdout("v4l2-ctl", kGrabberModes);
    }

    void node(const std::string& entry, std::string_view name, const std::optional<std::string>& driver,
              std::string_view uevent) {
        const auto dir = "sys/class/video4linux/" + entry;
        root_.write(dir + "/name", name);
        root_.write(dir + "/device/uevent", uevent);
        // The link's target is never created, so the driver name can only come from the last part
        // of the link's text. The uevent write above has to come first because it makes the device
        // directory.
        if (driver)
            fs::create_directory_symlink("../../../bus/usb/drivers/" + *driver, root_ / (dir + "/device/driver"));
        root_.write("dev/" + entry, "");
    }
    void link(const std::string& path, const std::string& target) {
        // create_symlink makes no parent directories.
        fs::create_directories((root_ / path).parent_path());
        fs::create_symlink(target, root_ / path);
    }
    std::vector<V4l2Device> list() const { return list_v4l2_devices(Paths(root_.path())); }

    test::TempDir root_;
    const test::FakeHelpers fakes_{"v4l2-ctl"};
};

// Node order is numeric: 7 comes before 10, although "video10" sorts before "video7" as text.
TEST_F(V4l2Tree, CaptureDevicesUnderTheirStableLinksInNodeOrder) {
    const auto devices = list();
    const std::vector<V4l2Device> expected = {
        {"/dev/v4l/by-id/usb-A_HD_Camera-video-index0", "HD USB Camera", 0, "uvcvideo", {}, false},
        {"/dev/video7", "Webcam C270", 7, "uvcvideo", {}, false},
        {"/dev/v4l/by-path/platform-xhci-hcd.1-usb-0:2:1.0-video-index0",
         "USB2.0 Video Capture",
         10,
         "usbtv",
         {{"YUYV", 720, 576, 25.0}, {"YUYV", 720, 480, std::nullopt}},
         true},
    };
    EXPECT_EQ(devices.size(), expected.size());
    // The size check above does not stop the test, so the loop ends at the shorter list to avoid
    // reading past either end.
    for (std::size_t i = 0; i < std::min(devices.size(), expected.size()); ++i) {
        EXPECT_EQ(devices[i].device, expected[i].device) << i;
        EXPECT_EQ(devices[i].name, expected[i].name) << i;
        EXPECT_EQ(devices[i].number, expected[i].number) << i;
        EXPECT_EQ(devices[i].driver, expected[i].driver) << i;
        EXPECT_EQ(devices[i].modes, expected[i].modes) << i;
        EXPECT_EQ(devices[i].modes_probed, expected[i].modes_probed) << i;
    }
    // Only the grabber is probed, under the path the answer gives.
    EXPECT_EQ(fakes_.calls("v4l2-ctl"),
              (std::vector<std::vector<std::string>>{
                  {"-d", "/dev/v4l/by-path/platform-xhci-hcd.1-usb-0:2:1.0-video-index0", "--list-formats-ext"}}));
}

// A successful probe with no formats removes video10, leaving two devices that end at number 7.
// Exit code 1 keeps it as the third device, and the complete listing printed by that failed run is
// ignored.
TEST_F(V4l2Tree, AProbedDeviceWithoutModesIsHiddenAndAFailedProbeListsNone) {
    struct Case {
        std::string_view listing;
        int exit;
        bool listed;
    };
    for (const auto& c : {Case{"", 0, false}, Case{kGrabberModes, 1, true}}) {
        fakes_.set_stdout("v4l2-ctl", c.listing);
        fakes_.set_exit("v4l2-ctl", c.exit);
        const test::LogCapture log("brix_server::api::camera");
        const auto devices = list();
        // This has to stop the test on a mismatch, since back() on an empty list is undefined.
        ASSERT_EQ(devices.size(), c.listed ? 3U : 2U) << c.exit;
        EXPECT_EQ(devices.back().number, c.listed ? 10U : 7U);
        if (c.listed) {
            EXPECT_TRUE(devices.back().modes.empty());
            EXPECT_FALSE(devices.back().modes_probed);
        }
        EXPECT_EQ(log.count("camera_info: hiding v4l2 node with no capture formats: /dev/v4l/by-path/"),
                  c.listed ? 0U : 1U);
    }
}

TEST_F(V4l2Tree, NoSysfsNoDevicesAndANodeThatIsNotThereKeepsItsName) {
    // The by-id links to video0 now dangle while its sysfs entry remains, so the plain node path
    // is reported instead of a link.
    fs::remove(root_ / "dev/video0");
    EXPECT_EQ(list().front().device, "/dev/video0");
    fs::remove_all(root_ / "sys");
    EXPECT_TRUE(list().empty());
}

}  // namespace
}  // namespace brix::camera
