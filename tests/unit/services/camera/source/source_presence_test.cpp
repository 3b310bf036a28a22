#include "services/camera/source/source_presence.hpp"

#include <gtest/gtest.h>

#include "support/fake_helpers.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

CameraConfig of_type(std::string type) {
    auto c = CameraConfig::factory();
    c.camera_type = std::move(type);
    c.usb_device.reset();
    c.thermal_device.reset();
    c.rpicam_camera_name.reset();
    return c;
}

TEST(ElementCache, AMissingElementStaysMissingAfterItIsInstalled) {
    const test::FakeHelpers fakes{"gst-inspect-1.0"};
    fakes.set_exit_for("gst-inspect-1.0", "v4l2src", 1);
    const test::TempDir root;
    const GstRegistry registry(Paths(root.path()));
    ElementCache cache(registry);
    const auto usb = of_type("usb");
    const std::string refusal =
        "GStreamer element 'v4l2src' not installed on this image \u2014 apt install gstreamer1.0-plugins-good and "
        "restart brix.service";
    EXPECT_EQ(missing_elements_refusal(usb, cache), refusal);
    fakes.set_exit_for("gst-inspect-1.0", "v4l2src", 0);
    EXPECT_EQ(missing_elements_refusal(usb, cache), refusal);
    EXPECT_EQ(fakes.calls("gst-inspect-1.0").size(), 1U);
    // Another element is asked of its own.
    EXPECT_EQ(missing_elements_refusal(of_type("rtp"), cache), std::nullopt);
    EXPECT_EQ(missing_elements_refusal(of_type("test"), cache), std::nullopt);
    EXPECT_EQ(fakes.calls("gst-inspect-1.0").size(), 2U);
}

TEST(ElementCache, PassthroughNamesEveryMissingElementOfItsCodec) {
    const test::FakeHelpers fakes{"gst-inspect-1.0"};
    fakes.set_exit_for("gst-inspect-1.0", "rtph265depay", 1);
    fakes.set_exit_for("gst-inspect-1.0", "rtph265pay", 1);
    const test::TempDir root;
    const GstRegistry registry(Paths(root.path()));
    ElementCache cache(registry);
    auto rtsp = of_type("rtsp");
    rtsp.rtsp_passthrough = true;
    EXPECT_EQ(missing_elements_refusal(rtsp, cache), std::nullopt);
    rtsp.encoder_codec = "h265";
    EXPECT_EQ(missing_elements_refusal(rtsp, cache),
              "RTSP passthrough for H265 requires missing GStreamer element(s): rtph265depay, rtph265pay. Install "
              "gstreamer1.0-plugins-good/bad, gstreamer1.0-libav, gstreamer1.0-rtsp and restart brix.service");
}

TEST(CaptureDevice, V4l2AndThermalDevicesMustExistUnderTheRoot) {
    const test::TempDir root;
    const Paths paths(root.path());
    auto usb = of_type("usb");
    EXPECT_EQ(missing_device_refusal(usb, paths),
              "Video capture device '/dev/video0' not present. Plug the USB/V4L2 camera into a USB port, or pick a "
              "different camera type.");
    root.write("dev/video0", "");
    EXPECT_EQ(missing_device_refusal(usb, paths), std::nullopt);
    usb.usb_device = " /dev/video2 ";
    EXPECT_EQ(missing_device_refusal(usb, paths),
              "Video capture device '/dev/video2' not present. Plug the USB/V4L2 camera into a USB port, or pick a "
              "different camera type.");
    auto thermal = of_type("thermal");
    thermal.thermal_device = "/dev/video7";
    EXPECT_EQ(missing_device_refusal(thermal, paths),
              "Thermal camera device '/dev/video7' not present. Connect the thermal camera, or pick a different "
              "camera type.");
    EXPECT_EQ(missing_device_refusal(of_type("test"), paths), std::nullopt);
}

TEST(CaptureDevice, CsiCameraMustBeListedByRpicamHello) {
    const test::TempDir root;
    const Paths paths(root.path());
    const test::FakeHelpers fakes{"rpicam-hello"};
    const std::string no_camera =
        "No CSI camera detected. Check the ribbon cable orientation (blue tab faces the Ethernet jack on a Pi 5, the "
        "USB ports on a Pi 4) and reseat both ends, or pick a different camera type (USB / IP camera over RTSP / "
        "RTP) in the dropdown above.";
    auto csi = of_type("rpicam");
    fakes.set_stderr("rpicam-hello", "No cameras available!\n");
    EXPECT_EQ(missing_device_refusal(csi, paths), no_camera);

    fakes.set_stderr("rpicam-hello", "");
    fakes.set_stdout("rpicam-hello",
                     "Available cameras\n-----------------\n  0 : imx708 [4608x2592 10-bit RGGB] "
                     "(/base/axi/pcie@120000/rp1/i2c@88000/imx708@1a)\n");
    EXPECT_EQ(missing_device_refusal(csi, paths), std::nullopt);
    csi.rpicam_camera_name = " /base/axi/pcie@120000/rp1/i2c@88000/imx708@1a ";
    EXPECT_EQ(missing_device_refusal(csi, paths), std::nullopt);
    csi.rpicam_camera_name = "/base/axi/pcie@120000/rp1/i2c@80000/imx219@10";
    EXPECT_EQ(missing_device_refusal(csi, paths),
              "Selected CSI camera '/base/axi/pcie@120000/rp1/i2c@80000/imx219@10' was not detected by rpicam-hello. "
              "Re-scan cameras, pick one of the listed CAM0/CAM1 devices, or reseat the ribbon cable for that camera.");
    EXPECT_EQ(fakes.calls("rpicam-hello").front(), (std::vector<std::string>{"--list-cameras", "--timeout=1"}));
}

}  // namespace
}  // namespace brix::camera
