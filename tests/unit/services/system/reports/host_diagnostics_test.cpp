#include "services/system/reports/host_diagnostics.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "support/fake_helpers.hpp"
#include "support/report_tools.hpp"
#include "support/temp_dir.hpp"

namespace brix::system {
namespace {

using Calls = std::vector<std::vector<std::string>>;

class HostBlock : public ::testing::Test {
protected:
    HostBlock() : fakes_({"uname", "findmnt", "rpicam-hello", "lspci", "systemctl", "dmesg"}), tools_(fakes_) {
        fakes_.set_stdout("uname", "Linux zub 6.6.31-v8+ aarch64 GNU/Linux\n");
        fakes_.set_stdout("findmnt", "SOURCE         OPTIONS     FSTYPE\n/dev/mmcblk0p1 ro,relatime vfat\n");
        fakes_.set_stdout("lspci",
                          "00:00.0 PCI bridge [0604]: Broadcom [14e4:2711]\n"
                          "01:00.0 Co-processor [0b40]: Hailo-8 AI Processor [1e60:2864] (rev 01)\n");
        fakes_.set_stdout("systemctl", "inactive\n");
        std::string kernel_log;
        for (int line = 1; line <= 60; ++line) kernel_log += "[ " + std::to_string(line) + ".0] line\n";
        fakes_.set_stdout("dmesg", kernel_log);
        root_.write("proc/cmdline", " console=serial0,115200 root=/dev/mmcblk0p2 rootwait \n");
        root_.write("var/lib/brix/.boot-fs-ro", "remount rw failed\n");
        std::filesystem::create_directories(root_ / "dev");
    }

    Paths paths() const { return Paths(root_.path()); }

    test::FakeHelpers fakes_;
    test::ReportTools tools_;
    test::TempDir root_;
};

TEST_F(HostBlock, EveryItemWithoutCsiCameras) {
    std::filesystem::create_symlink("hailo-gone", root_ / "dev/hailo0");
    const auto block = host_diagnostics(paths(), false);

    std::vector<std::string> keys;
    for (const auto& member : block) keys.emplace_back(member.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"boot_fs", "boot_fs_ro_breadcrumb", "cmdline", "dmesg_tail_50",
                                        "hailo_dev_present", "hailo_pci", "rpicam_list_cameras", "telemetry_uart_boot",
                                        "telemetry_uart_reboot_required", "throttled", "uname"}));
    EXPECT_EQ(block.at("uname"), "Linux zub 6.6.31-v8+ aarch64 GNU/Linux");
    const std::string throttled(block.at("throttled").as_string());
    EXPECT_TRUE(throttled.starts_with("<spawn failed: ") && throttled.ends_with(">")) << throttled;
    EXPECT_EQ(block.at("cmdline"), "console=serial0,115200 root=/dev/mmcblk0p2 rootwait");
    EXPECT_EQ(block.at("boot_fs"), "SOURCE         OPTIONS     FSTYPE\n/dev/mmcblk0p1 ro,relatime vfat");
    EXPECT_EQ(fakes_.calls("findmnt"), (Calls{{"-o", "SOURCE,OPTIONS,FSTYPE", "/boot/firmware"}}));
    EXPECT_EQ(std::string(block.at("rpicam_list_cameras").as_string()), kCsiSkippedText);
    EXPECT_TRUE(fakes_.calls("rpicam-hello").empty());
    EXPECT_EQ(block.at("hailo_pci"),
              "00:00.0 PCI bridge [0604]: Broadcom [14e4:2711]\n"
              "01:00.0 Co-processor [0b40]: Hailo-8 AI Processor [1e60:2864] (rev 01)");
    EXPECT_EQ(fakes_.calls("lspci"), (Calls{{"-nn"}}));
    EXPECT_EQ(block.at("hailo_dev_present"), false);  // a dangling link is no device
    const std::string tail(block.at("dmesg_tail_50").as_string());
    EXPECT_TRUE(tail.starts_with("[ 11.0] line\n")) << tail;
    EXPECT_TRUE(tail.ends_with("[ 60.0] line")) << tail;
    EXPECT_EQ(block.at("boot_fs_ro_breadcrumb"), "remount rw failed\n");  // as stored
    EXPECT_EQ(block.at("telemetry_uart_reboot_required"), "");
    EXPECT_EQ(block.at("telemetry_uart_boot").at("services").as_array().size(), 5u);
    EXPECT_EQ(fakes_.calls("systemctl").size(), 10u);
}

TEST_F(HostBlock, CsiCamerasAreListedAndTheAcceleratorNodeFound) {
    fakes_.set_stdout("rpicam-hello", "Available cameras\n0 : imx708 [4608x2592 10-bit RGGB]\n");
    fakes_.set_stderr("rpicam-hello", "[0:00:01] INFO Camera camera_manager.cpp\n");
    root_.write("dev/hailo-node", "");
    std::filesystem::create_symlink("hailo-node", root_ / "dev/hailo0");
    root_.write("var/lib/brix/.telemetry-uart-reboot-required", "uart0\n");
    const auto block = host_diagnostics(paths(), true);
    EXPECT_EQ(block.at("rpicam_list_cameras"),
              "Available cameras\n0 : imx708 [4608x2592 10-bit RGGB]\n[0:00:01] INFO Camera camera_manager.cpp");
    EXPECT_EQ(fakes_.calls("rpicam-hello"), (Calls{{"--list-cameras", "--timeout=1"}}));
    EXPECT_EQ(block.at("hailo_dev_present"), true);
    EXPECT_EQ(block.at("telemetry_uart_reboot_required"), "uart0\n");
}

}  // namespace
}  // namespace brix::system
