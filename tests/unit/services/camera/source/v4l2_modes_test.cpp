/*
 * Checks how the text printed by v4l2-ctl becomes a list of capture modes, and when running that
 * helper counts as an answer. The parsing tests pass listings straight to parse_v4l2_modes and
 * add_v4l2_mode. The probe tests install a fake helper and set its output, exit code or delay
 * before each call.
 */
#include "services/camera/source/v4l2_modes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fake_helpers.hpp"

namespace brix::camera {
namespace {

// As v4l2-ctl --list-formats-ext prints it for a USB camera.
constexpr std::string_view kUsbCamera = R"(ioctl: VIDIOC_ENUM_FMT
	Type: Video Capture

	[0]: 'YUYV' (YUYV 4:2:2)
		Size: Discrete 640x480
			Interval: Discrete 0.033s (30.000 fps)
			Interval: Discrete 0.033s (29.970 fps)
			Interval: Discrete 0.033s (30.000 fps)
		Size: Discrete 1280x720
	[1]: 'MJPG' (Motion-JPEG, compressed)
		Size: Discrete 1920x1080
			Interval: Discrete 0.017s (59.9404 fps)
		Size: Discrete 1920x1080
			Interval: Discrete 0.017s (59.9404 fps)
	[2]: '' (broken)
		Size: Discrete 320x240
			Interval: Discrete 0.100s (10.000 fps)
		Size: Discrete abcx240
		Size: Discrete +800 x 600
			Interval: Discrete 0.5s (fps)
			Interval: Discrete 0.5s (0 fps)
			Interval: Discrete 0.5s (inf fps)
)";

// The repeated 30 fps line and the repeated 1920x1080 block each add one mode only, and 59.9404 is
// rounded to 59.94. An empty format name leaves MJPG in force, so 320x240 is listed under it. The
// size "abcx240" is dropped, while "+800 x 600" is read but has no usable rate and is kept without
// one.
TEST(V4l2Listing, ModesWithRoundedRatesAndNoRepeats) {
    const std::vector<V4l2Mode> expected = {
        {"YUYV", 640, 480, 30.0},    {"YUYV", 640, 480, 29.97}, {"YUYV", 1280, 720, std::nullopt},
        {"MJPG", 1920, 1080, 59.94}, {"MJPG", 320, 240, 10.0},  {"MJPG", 800, 600, std::nullopt},
    };
    EXPECT_EQ(parse_v4l2_modes(kUsbCamera), expected);
    EXPECT_TRUE(parse_v4l2_modes("ioctl: VIDIOC_ENUM_FMT\n\tType: Video Capture\n\n").empty());
    // Sizes before any format name belong to no format.
    EXPECT_TRUE(parse_v4l2_modes("Size: Discrete 640x480\nInterval: Discrete 0.033s (30.000 fps)\n").empty());
}

TEST(V4l2Listing, AtMostSixtyFourModes) {
    std::string listing = "[0]: 'YUYV'\n";
    // Widths 1 to 70 are offered and the first 64 are kept, so the last mode has width 64.
    for (int width = 1; width <= 70; ++width) listing += fmt::format("Size: Discrete {}x480\n", width);
    const auto modes = parse_v4l2_modes(listing);
    ASSERT_EQ(modes.size(), kMaxV4l2Modes);
    EXPECT_EQ(modes.back().width, 64U);

    // The empty format and the exact repeat are ignored. The same size with a rate of 5.0 is a
    // different mode, which makes two entries.
    std::vector<V4l2Mode> list;
    add_v4l2_mode(list, "", 1, 1, std::nullopt);
    add_v4l2_mode(list, "GREY", 1, 1, std::nullopt);
    add_v4l2_mode(list, "GREY", 1, 1, std::nullopt);
    add_v4l2_mode(list, "GREY", 1, 1, 5.0);
    EXPECT_EQ(list.size(), 2U);
}

TEST(V4l2Probe, RunsTheHelperOnSafePathsOnly) {
    test::FakeHelpers fakes({"v4l2-ctl"});
    fakes.set_stdout("v4l2-ctl", kUsbCamera);
    const auto modes = probe_v4l2_modes("/dev/video0");
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->size(), 6U);
    EXPECT_FALSE(device_lists_no_capture_modes("/dev/video0"));
    const std::vector<std::vector<std::string>> call = {{"-d", "/dev/video0", "--list-formats-ext"}};
    EXPECT_EQ(fakes.calls("v4l2-ctl").front(), call.front());

    EXPECT_FALSE(probe_v4l2_modes("/tmp/video0"));
    EXPECT_FALSE(probe_v4l2_modes("/dev/video0;reboot"));
    // One run came from probe_v4l2_modes and one from device_lists_no_capture_modes, so the second
    // did not reuse the first one's result.
    EXPECT_EQ(fakes.calls("v4l2-ctl").size(), 2U);  // the refused paths ran nothing

    fakes.set_stdout("v4l2-ctl", "ioctl: VIDIOC_ENUM_FMT\n\tType: Video Capture\n");
    EXPECT_TRUE(device_lists_no_capture_modes("/dev/video1"));
}

// Both functions return false here but mean different things: the probe has no result, and the
// device is not reported as lacking modes. A camera is therefore not taken for an empty node
// because its probe failed.
TEST(V4l2Probe, AFailedOrSlowRunIsNotAnAnswer) {
    test::FakeHelpers fakes({"v4l2-ctl"});
    fakes.set_exit("v4l2-ctl", 1);
    EXPECT_FALSE(probe_v4l2_modes("/dev/video0"));
    EXPECT_FALSE(device_lists_no_capture_modes("/dev/video0"));

    // The exit code goes back to success so that the delay alone makes the probe fail.
    fakes.set_exit("v4l2-ctl", 0);
    fakes.set_sleep("v4l2-ctl", 5);
    EXPECT_FALSE(probe_v4l2_modes("/dev/video0"));
    EXPECT_FALSE(device_lists_no_capture_modes("/dev/video0"));
}

TEST(V4l2Probe, AMissingHelperIsNotAnAnswer) {
    test::FakeHelpers fakes({});
    test::ScopedEnv env;
    // PATH holds only the fake directory, so a v4l2-ctl installed on the test machine is not
    // found.
    env.set("PATH", fakes.bin_dir().string());
    EXPECT_FALSE(probe_v4l2_modes("/dev/video0"));
}

}  // namespace
}  // namespace brix::camera
