#include "services/camera/source/boot_camera_setup.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

using Names = std::vector<std::string>;

constexpr std::string_view kBootConfig =
    "# camera\n"
    "dtoverlay=imx708,cam0\r\n"
    "  dtoverlay=vc4-kms-v3d   \n"
    "#dtoverlay=ov5647\n"
    "dtoverlay=\n"
    "[pi5]\n"
    "dtoverlay=,cam1\n"
    "DTOVERLAY=ov9281\n"
    "dtparam=i2c_arm=on\n";

TEST(BootConfig, OverlayLinesInFileOrder) {
    EXPECT_EQ(dtoverlay_values(kBootConfig), (Names{"imx708,cam0", "vc4-kms-v3d", "", ",cam1"}));
    EXPECT_EQ(configured_overlays(kBootConfig), (Names{"imx708", "vc4-kms-v3d"}));
    EXPECT_EQ(configured_overlays("dtoverlay=imx708\ndtoverlay=imx708"), (Names{"imx708", "imx708"}));
    EXPECT_TRUE(dtoverlay_values("").empty());
}

TEST(BootConfig, FirmwareConfigFirstThenTheOldPlace) {
    const test::TempDir root;
    const Paths paths(root.path());
    const auto missing = read_boot_config(paths);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");

    root.write("boot/config.txt", "dtoverlay=ov5647\n");
    EXPECT_EQ(read_boot_config(paths).value_or(""), "dtoverlay=ov5647\n");
    root.write("boot/firmware/config.txt", "dtoverlay=imx708\n");
    EXPECT_EQ(read_boot_config(paths).value_or(""), "dtoverlay=imx708\n");
    // A file that is not text counts as unreadable.
    root.write("boot/firmware/config.txt", "dtoverlay=\xff\n");
    EXPECT_EQ(read_boot_config(paths).value_or(""), "dtoverlay=ov5647\n");
}

TEST(SensorOverlays, OnlyCameraOverlaysOfTheFirstDirectoryThatOpens) {
    EXPECT_EQ(list_sensor_overlays({"imx708.dtbo", "vc4-kms-v3d.dtbo", ".dtbo", "ov5647.dtbo", "imx219.dtb",
                                    "arducam-pivariety.dtbo", "imx\xff.dtbo"}),
              (Names{"imx708", "ov5647", "arducam-pivariety"}));

    const test::TempDir root;
    const Paths paths(root.path());
    EXPECT_TRUE(installed_sensor_overlays(paths).empty());
    for (const auto* name : {"ov5647.dtbo", "imx708.dtbo", "vc4-kms-v3d.dtbo", ".dtbo"})
        root.write(std::string("boot/overlays/") + name, "");
    EXPECT_EQ(installed_sensor_overlays(paths), (Names{"imx708", "ov5647"}));
    EXPECT_TRUE(overlay_file_exists(paths, "ov5647"));
    EXPECT_FALSE(overlay_file_exists(paths, "imx219"));

    root.write("boot/firmware/overlays/imx219.dtbo", "");
    EXPECT_EQ(installed_sensor_overlays(paths), (Names{"imx219"}));
    EXPECT_TRUE(overlay_file_exists(paths, "imx219"));
    EXPECT_TRUE(overlay_file_exists(paths, "ov5647"));
}

}  // namespace
}  // namespace brix::camera
