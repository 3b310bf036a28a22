/*
 * Builds a small sysfs tree for each test, runs collect_power_report on it and checks the watts,
 * the texts naming their source and the notes. The platform figure comes from a sensor if one is
 * usable, otherwise from an estimate by board model or CPU architecture. The camera estimate,
 * chosen by camera type and details, is added to it to form the total, while CPU package watts are
 * reported beside the total.
 */
#include "services/system/probes/power_report.hpp"

#include <gtest/gtest.h>

#include "json/json_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::system {
namespace {

camera::CameraConfig camera_of(std::string type) {
    camera::CameraConfig config;
    config.camera_type = std::move(type);
    return config;
}

class PowerReportTree : public ::testing::Test {
protected:
    PowerReport report(const std::optional<camera::CameraConfig>& camera, std::optional<float> cpu = std::nullopt) {
        return collect_power_report(Paths(root_.path()), camera, cpu);
    }

    test::TempDir root_;
    test::ScopedEnv env_;
};

TEST_F(PowerReportTree, RaspberryPi5WithCsiCameraAsGoldenJson) {
    env_.set("ZUB_ARCH", "aarch64");
    // The explicit length of 31 keeps the NUL that ends a device tree string; without it the
    // constructor would stop at the 30 visible characters. The report must show the model without
    // the NUL.
    root_.write("sys/firmware/devicetree/base/model", std::string("Raspberry Pi 5 Model B Rev 1.0\0", 31));
    const auto text = json::to_text(power_report_json(report(camera_of("rpicam"))));
    // Long decimals such as 1.2000000476837158 are floats widened to double. The totals are the
    // platform and camera ranges added: 4.5 + 0.3 and 12.0 + 1.2.
    EXPECT_EQ(
        text,
        R"({"accuracy":"best_effort","camera_estimate_source":"Raspberry Pi CSI camera estimate",)"
        R"("camera_estimate_w":{"max_w":1.2000000476837158,"min_w":0.30000001192092896},)"
        R"("cpu_package_source":null,"cpu_package_w":null,)"
        R"("notes":["Camera watts are estimates unless the camera exposes its own power sensor or is measured by an inline meter.",)"
        R"("CSI estimate is for the selected sensor path; standby draw from a second CSI module is board/driver dependent."],)"
        R"("platform_estimate_source":"estimate from platform model: Raspberry Pi 5 Model B Rev 1.0",)"
        R"("platform_estimate_w":{"max_w":12.0,"min_w":4.5},"platform_sensor_source":null,"platform_sensor_w":null,)"
        R"("total_estimate_w":{"max_w":13.199999809265137,"min_w":4.800000190734863},"usb_advertised_max_w":null})");
}

TEST_F(PowerReportTree, HwmonSensorReplacesThePlatformEstimateInTheTotal) {
    env_.set("ZUB_ARCH", "x86_64");
    root_.write("sys/class/hwmon/hwmon0/name", "ina219\n");
    root_.write("sys/class/hwmon/hwmon0/power2_input", "600000000\n");  // 600 W: skipped
    // The file counts microwatts: 5,230,000 is 5.23 W, reported as 5.2.
    root_.write("sys/class/hwmon/hwmon0/power1_input", "5230000\n");
    const auto with_usb = report(camera_of("usb"), 12.34f);
    EXPECT_EQ(with_usb.platform_sensor_w, 5.2f);
    EXPECT_EQ(with_usb.platform_sensor_source, "hwmon:ina219:power1_input");
    // The measured 5.2 W serves as both ends of the platform range, and the USB camera adds 0.5 to
    // 3.0 W.
    EXPECT_EQ(with_usb.total_estimate_w.min_w, 5.7f);
    EXPECT_EQ(with_usb.total_estimate_w.max_w, 8.2f);
    EXPECT_EQ(with_usb.cpu_package_w, 12.3f);
    EXPECT_EQ(with_usb.notes.front(),
              "CPU package watts are measured by Intel RAPL and are not whole-device input power.");
    // The platform estimate is still filled in beside the sensor value. With no model file in the
    // tree it falls back to the architecture.
    EXPECT_EQ(with_usb.platform_estimate_source, "estimate from CPU architecture: x86_64");
    EXPECT_EQ(with_usb.platform_estimate_w.max_w, 45.0f);
}

TEST_F(PowerReportTree, UsbBudgetsAddUp) {
    env_.set("ZUB_ARCH", "aarch64");
    root_.write("sys/bus/usb/devices/1-1/bMaxPower", "500mA\n");
    root_.write("sys/bus/usb/devices/1-2/bMaxPower", "100 mA");
    root_.write("sys/bus/usb/devices/1-3/bMaxPower", "0mA");
    root_.write("sys/bus/usb/devices/1-4/bMaxPower", "lots");
    // 500 mA + 100 mA at 5 V is 3.0 W. The blank before the unit is accepted, and "0mA" and "lots"
    // add nothing.
    EXPECT_EQ(report(std::nullopt).usb_advertised_max_w, 3.0f);
    // With no budget left above zero the result is an empty value, not 0 W.
    for (const auto* device : {"1-1", "1-2"}) {
        root_.write("sys/bus/usb/devices/" + std::string(device) + "/bMaxPower", "0mA");
    }
    const auto none = report(std::nullopt);
    EXPECT_EQ(none.usb_advertised_max_w, std::nullopt);
    EXPECT_EQ(none.notes.size(), 1u);
    EXPECT_EQ(none.camera_estimate_source, "camera config unavailable");
    EXPECT_EQ(none.camera_estimate_w.has_value(), false);
    EXPECT_EQ(none.total_estimate_w.max_w, 15.0f);  // the base alone
}

TEST_F(PowerReportTree, CameraAndBoardEstimates) {
    env_.set("ZUB_ARCH", "amd64");
    // Vendor and product name are joined by a blank to form the model text expected below.
    root_.write("sys/class/dmi/id/sys_vendor", "Acme");
    root_.write("sys/class/dmi/id/product_name", "Mini N100 Box");
    struct Case {
        camera::CameraConfig camera;
        float min_w;
        float max_w;
        std::string_view source;
    };
    auto siyi = camera_of("rtsp");
    siyi.rtsp_url = "rtsp://192.168.144.25:8554/main.264";
    // The address differs from the one above, so the path alone has to select the SIYI row, and in
    // capitals.
    auto capitals = camera_of("rtsp");
    capitals.rtsp_url = "rtsp://10.0.0.9/live/MAIN.264";
    auto other_rtsp = camera_of("rtsp");
    other_rtsp.rtsp_url = "rtsp://10.0.0.9/stream";
    // Either sign is enough for the EasyCAP row: the PAL standard here, or the device name on the
    // next camera.
    auto pal = camera_of("v4l2");
    pal.v4l2_standard = "PAL";
    auto dongle = camera_of("v4l2");
    dongle.usb_device = "/dev/v4l/by-id/usb-EasyCAP-video";
    // URL and device details refine a type, but the type itself is matched exactly: "RTSP" in
    // capitals ends in the generic row. An rtsp camera with no URL set still gets the external
    // RTSP estimate.
    const Case cases[] = {
        {siyi, 4.0f, 9.0f, "SIYI/R1M-class Ethernet camera estimate"},
        {capitals, 4.0f, 9.0f, "SIYI/R1M-class Ethernet camera estimate"},
        {other_rtsp, 3.0f, 12.0f, "external RTSP/IP camera estimate"},
        {camera_of("rtsp"), 3.0f, 12.0f, "external RTSP/IP camera estimate"},
        {pal, 0.5f, 2.0f, "EasyCAP/analog capture dongle estimate"},
        {dongle, 0.5f, 2.0f, "EasyCAP/analog capture dongle estimate"},
        {camera_of("v4l2"), 0.5f, 3.0f, "V4L2 capture device estimate"},
        {camera_of("test"), 0.0f, 0.0f, "test pattern source"},
        {camera_of("thermal"), 1.0f, 3.5f, "USB/V4L2 thermal camera estimate"},
        {camera_of("RTSP"), 0.5f, 5.0f, "generic camera source estimate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto r = report(c.camera);
        // The optional is dereferenced below, so an empty one has to end the test here.
        ASSERT_TRUE(r.camera_estimate_w.has_value());
        EXPECT_EQ(r.camera_estimate_w->min_w, c.min_w);
        EXPECT_EQ(r.camera_estimate_w->max_w, c.max_w);
        EXPECT_EQ(r.camera_estimate_source, c.source);
        EXPECT_EQ(r.platform_estimate_w.min_w, 6.0f);  // the N100 row, matched without case
        EXPECT_EQ(r.platform_estimate_source, "estimate from platform model: Acme Mini N100 Box");
    }
    EXPECT_EQ(report(siyi).notes.back(),
              "Network cameras are usually powered outside the ZubOS host; their estimate is shown separately.");
    // Halves round away from zero on both sides. 0.25 is exact in binary, so this is a true tie:
    // 2.5 tenths become 3, where rounding to even would give 2.
    EXPECT_EQ(round_tenth(0.25f), 0.3f);
    EXPECT_EQ(round_tenth(-0.25f), -0.3f);
}

}  // namespace
}  // namespace brix::system
