/*
 * Holds the small rules that turn raw device data into the system-information record, and the
 * record into JSON members. The functions keep no state and work only on their arguments, so they
 * need no device to run.
 */
#include "services/system/probes/system_info.hpp"

#include "services/system/probes/power_report.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {

std::optional<device::Disk> root_disk(const std::vector<device::Disk>& disks) {
    if (disks.empty()) return std::nullopt;
    for (const auto& disk : disks) {
        if (disk.mount_point == "/") return disk;
    }
    // Without a "/" entry, the first listed disk stands in for the root one.
    return disks.front();
}

std::string first_address(std::string_view hostname_output) {
    const auto decoded = text::to_valid_utf8(hostname_output);
    const auto pieces = text::split_white_space(decoded);
    return pieces.empty() ? "unknown" : std::string(pieces.front());
}

// The match is case-sensitive, so pass the board name in its own spelling, not lower-cased.
bool has_hw_hevc_decode(std::string_view hardware_model) {
    return hardware_model.find("Raspberry Pi 5") != std::string_view::npos ||
           hardware_model.find("Compute Module 5") != std::string_view::npos;
}

std::vector<json::Member> system_info_members(const SystemInfo& info) {
    return {
        {"cpu_usage", float_json(info.cpu_usage)},
        {"memory_total", info.memory_total},
        {"memory_used", info.memory_used},
        {"disk_total", info.disk_total},
        {"disk_used", info.disk_used},
        {"temperature", float_json(info.temperature)},
        {"uptime", info.uptime},
        {"hostname", boost::json::string_view(info.hostname)},
        {"ip_address", boost::json::string_view(info.ip_address)},
        {"kernel_version", boost::json::string_view(info.kernel_version)},
        {"arch", boost::json::string_view(info.arch)},
        {"hardware_model", boost::json::string_view(info.hardware_model)},
        {"has_hw_hevc_decode", info.has_hw_hevc_decode},
    };
}

}  // namespace brix::system
