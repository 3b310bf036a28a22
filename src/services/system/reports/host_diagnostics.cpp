#include "services/system/reports/host_diagnostics.hpp"

#include <system_error>

#include "json/sorted_object.hpp"
#include "platform/text_file.hpp"
#include "programs/vcgencmd.hpp"
#include "services/camera/source/rpicam_listing.hpp"
#include "services/system/reports/boot_serial_report.hpp"

namespace brix::system {
namespace {

// A marker exactly as the boot script left it; empty when absent or not text.
std::string marker_text(const Paths& paths, std::string_view marker) {
    return read_text_prefix(paths.at(marker), kBootFileMaxBytes).value_or("");
}

std::string csi_camera_listing() {
    const auto listing = camera::run_rpicam_list("1");
    if (!listing) return run_failure_text(listing.error(), camera::kRpicamListLimit);
    return captured_text(*listing, {});
}

}  // namespace

boost::json::object host_diagnostics(const Paths& paths, bool csi_possible, std::chrono::milliseconds limit) {
    auto uname = capture_output("uname", {"-a"}, limit);
    auto throttled = captured_run_text(programs::Vcgencmd(limit).get_throttled(), limit);
    auto cmdline = proc_cmdline(paths);
    auto boot_fs = capture_output("findmnt", {"-o", "SOURCE,OPTIONS,FSTYPE", "/boot/firmware"}, limit);
    auto cameras = csi_possible ? csi_camera_listing() : std::string(kCsiSkippedText);
    auto pci = capture_output("lspci", {"-nn"}, limit);
    std::error_code missing;
    const bool hailo_node = std::filesystem::exists(paths.at("/dev/hailo0"), missing);
    auto dmesg = capture_output("sh", {"-c", "dmesg 2>/dev/null | tail -50"}, limit);
    auto boot_fs_ro = marker_text(paths, "/var/lib/brix/.boot-fs-ro");
    auto uart_reboot = marker_text(paths, "/var/lib/brix/.telemetry-uart-reboot-required");
    auto uart_boot = boot_serial_report(paths, limit);
    return json::sorted_object({
        {"boot_fs", boost::json::string(boot_fs)},
        {"boot_fs_ro_breadcrumb", boost::json::string(boot_fs_ro)},
        {"cmdline", boost::json::string(cmdline)},
        {"dmesg_tail_50", boost::json::string(dmesg)},
        {"hailo_dev_present", hailo_node},
        {"hailo_pci", boost::json::string(pci)},
        {"rpicam_list_cameras", boost::json::string(cameras)},
        {"telemetry_uart_boot", std::move(uart_boot)},
        {"telemetry_uart_reboot_required", boost::json::string(uart_reboot)},
        {"throttled", boost::json::string(throttled)},
        {"uname", boost::json::string(uname)},
    });
}

}  // namespace brix::system
