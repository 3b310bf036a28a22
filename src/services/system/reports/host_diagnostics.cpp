/*
 * Collects the host block by running programs and reading files one after another, then puts the
 * results into one sorted object. An ordinary failure stays in its own field: a program that
 * cannot run leaves a bracketed text and an unreadable marker an empty one, so the other fields
 * are still filled. Time limits apply to each program alone, so the longest the block can take is
 * their sum.
 */
#include "services/system/reports/host_diagnostics.hpp"

#include <system_error>

#include "json/sorted_object.hpp"
#include "platform/text_file.hpp"
#include "process/run_with_timeout.hpp"
#include "programs/vcgencmd.hpp"
#include "services/camera/source/rpicam_listing.hpp"
#include "services/system/reports/boot_serial_report.hpp"

namespace brix::system {
namespace {

// A marker exactly as the boot script left it; empty when absent or not text.
std::string marker_text(const Paths& paths, std::string_view marker) {
    return read_text_prefix(paths.at(marker), kBootFileMaxBytes).value_or("");
}

// The report key "dmesg_tail_50" carries this number too, so the two have to change together.
constexpr std::size_t kKernelLogLines = 50;

// The kernel log's last lines, what a shell's "dmesg 2>/dev/null | tail -50" prints: its errors
// are not kept.
std::string kernel_log_tail(std::chrono::milliseconds limit) {
    const services::Command command{
        .program = "dmesg", .args = {}, .env = std::nullopt, .stdin_mode = services::Command::Stdin::kNull};
    const auto run = services::run_with_timeout(command, limit);
    if (!run) return run_failure_text(run.error(), limit);
    const std::string_view log = run->stdout_bytes;
    // Back over the line feeds before each of the last lines.
    auto end = log.ends_with('\n') ? log.size() - 1 : log.size();
    std::size_t from = 0;
    for (std::size_t lines = 0; lines < kKernelLogLines; ++lines) {
        // Looks strictly before end, so each pass steps back one line. For "a\nb\nc\n" end starts
        // at 5; the passes find the feeds at 3 and 1, moving from to 4 and then 2, and the third
        // finds none and sets it to 0. With end at 0, end - 1 would wrap and search the whole log
        // again.
        const auto newline = end == 0 ? std::string_view::npos : log.rfind('\n', end - 1);
        from = newline == std::string_view::npos ? 0 : newline + 1;
        if (newline == std::string_view::npos) break;
        end = newline;
    }
    return captured_text(log.substr(from), {});
}

// Runs under the camera code's own limit and not the caller's, so the failure text is given that
// same limit to name.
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
    // The error_code overload does not throw on a failed lookup; it answers false, as for an
    // absent node.
    const bool hailo_node = std::filesystem::exists(paths.at("/dev/hailo0"), missing);
    auto dmesg = kernel_log_tail(limit);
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
