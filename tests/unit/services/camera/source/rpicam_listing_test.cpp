#include "services/camera/source/rpicam_listing.hpp"

#include <gtest/gtest.h>

#include "support/fake_helpers.hpp"
#include "support/manual_clock.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

// As rpicam-hello --list-cameras prints it on a Raspberry Pi 5 with two cameras.
constexpr std::string_view kTwoCameras =
    "Available cameras\r\n"
    "-----------------\r\n"
    "0 : imx708 [4608x2592 10-bit RGGB] (/base/axi/pcie@120000/rp1/i2c@88000/imx708@1a)\r\n"
    "    Modes: 'SRGGB10_CSI2P' : 1536x864 [120.13 fps - (768, 432)/3072x1728 crop]\r\n"
    "                             2304x1296 [56.03 fps - (0, 0)/4608x2592 crop]\r\n"
    "\r\n"
    "1 : ov5647 [2592x1944 10-bit GBRG] (/base/axi/pcie@120000/rp1/i2c@80000/ov5647@36)\r\n"
    "    Modes: 'SGBRG10_CSI2P' : 640x480 [58.92 fps - (16, 0)/2560x1920 crop]\r\n";

std::string ten_modes() {
    std::string listing = "0 : imx477 [4056x3040 12-bit RGGB] (/base/soc/i2c0mux/i2c@1/imx477@1a)\n";
    for (int i = 0; i < 10; ++i) listing += "    '" + std::to_string(i) + "x10 [1.00 fps - (0, 0)/1x1 crop]\n";
    return listing;
}

TEST(RpicamListing, CamerasTheirNamesAndModes) {
    struct Case {
        std::string name;
        std::string listing;
        std::vector<CsiCamera> expected;
    };
    std::vector<std::string> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(std::to_string(i) + "x10 [1.00 fps - (0, 0)/1x1 crop]");
    const std::vector<Case> cases = {
        {"two cameras with their modes",
         std::string(kTwoCameras),
         {{0,
           "imx708",
           "/base/axi/pcie@120000/rp1/i2c@88000/imx708@1a",
           {"1536x864 [120.13 fps - (768, 432)/3072x1728 crop]", "2304x1296 [56.03 fps - (0, 0)/4608x2592 crop]"}},
          {1,
           "ov5647",
           "/base/axi/pcie@120000/rp1/i2c@80000/ov5647@36",
           {"640x480 [58.92 fps - (16, 0)/2560x1920 crop]"}}}},
        {"no camera", "No cameras available!\n", {}},
        {"the no-camera text after an index", "0 : No cameras available!\n  Modes: 'X' : 1x1 [1 fps]\n", {}},
        {"ten modes keep eight", ten_modes(), {{0, "imx477", "/base/soc/i2c0mux/i2c@1/imx477@1a", eight}}},
        {"no parentheses, no name; empty parentheses, no name",
         "3 : imx219 [3280x2464]\n4 : imx296 [1456x1088] ( )\n",
         {{3, "imx219", std::nullopt, {}}, {4, "imx296", std::nullopt, {}}}},
        {"modes before any camera are dropped", "Modes: 'X' : 640x480 [30 fps]\n", {}},
        {"not an index", "a0 : imx708 [1x1]\n-1 : imx708\n4294967296 : imx708\n", {}},
        {"the largest index, a sensor without brackets", "4294967295 : imx519\n", {{4294967295U, "imx519", {}, {}}}},
        {"a mode text without its bracket is closed",
         "0 : imx708\n  Modes: 'X' : 640x480 [30 fps\n",
         {{0, "imx708", std::nullopt, {"640x480 [30 fps]"}}}},
        {"lines that are no mode",
         "0 : imx708\n  640x480 30 fps\n  Modes: none\n  text [fps]\n",
         {{0, "imx708", std::nullopt, {}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rpicam_listing(c.listing), c.expected) << c.name;
}

TEST(RpicamListing, SensorOfCameraZero) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {std::string(kTwoCameras), "imx708"},
        {"1 : ov5647 [2592x1944] (/base/ov5647@36)\n", std::nullopt},
        {"No cameras available!\n", std::nullopt},
        {"0 : No cameras available!\n0 : imx219\n", "imx219"},
        {"  0 :  [x]\n", std::nullopt},
    };
    for (const auto& [listing, sensor] : cases) EXPECT_EQ(camera_zero_sensor(listing), sensor) << listing;
}

TEST(RpicamListingCache, RunsRpicamHelloAtMostOnceInThirtySeconds) {
    const test::FakeHelpers fakes{"rpicam-hello"};
    fakes.set_stdout("rpicam-hello", "0 : imx708 [4608x2592]\n");
    fakes.set_stderr("rpicam-hello", "[0:00:01] INFO libcamera\n");
    fakes.set_exit("rpicam-hello", 1);  // the exit status is not looked at
    test::ManualClock clock;
    RpicamListingCache cache(clock);

    EXPECT_EQ(cache.listing(), "0 : imx708 [4608x2592]\n[0:00:01] INFO libcamera\n");
    clock.advance(std::chrono::seconds(29));
    EXPECT_EQ(cache.listing(), "0 : imx708 [4608x2592]\n[0:00:01] INFO libcamera\n");
    EXPECT_EQ(fakes.calls("rpicam-hello"), (std::vector<std::vector<std::string>>{{"--list-cameras", "--timeout=1"}}));

    clock.advance(std::chrono::seconds(1));
    fakes.set_stdout("rpicam-hello", "0 : imx219\n");
    fakes.set_stderr("rpicam-hello", "");
    EXPECT_EQ(cache.listing(), "0 : imx219\n");
    EXPECT_EQ(fakes.calls("rpicam-hello").size(), 2U);
    EXPECT_EQ(cache.listing(), "0 : imx219\n");
    EXPECT_EQ(fakes.calls("rpicam-hello").size(), 2U);
}

TEST(RpicamListingCache, AnEmptyListingOrAMissingProgramIsNotKept) {
    const test::FakeHelpers fakes{"rpicam-hello"};
    test::ManualClock clock;
    RpicamListingCache cache(clock);
    EXPECT_EQ(cache.listing(), "");
    EXPECT_EQ(cache.listing(), "");
    EXPECT_EQ(fakes.calls("rpicam-hello").size(), 2U);

    fakes.set_stdout("rpicam-hello", "0 : imx708\n");
    EXPECT_EQ(cache.listing(), "0 : imx708\n");
    clock.advance(std::chrono::seconds(31));
    const test::TempDir empty;
    test::ScopedEnv env;
    env.set("PATH", empty.path().string());
    // Not startable: the stale listing is not answered, but stays for later.
    EXPECT_EQ(cache.listing(), "");
}

}  // namespace
}  // namespace brix::camera
