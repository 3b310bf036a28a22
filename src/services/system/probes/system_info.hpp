// The one-shot picture of the device the system-information route shows: CPU load over a
// 200 ms window, memory, the root disk and the data directory's, CPU temperature, uptime, names and architecture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/host_stats.hpp"
#include "json/sorted_object.hpp"

namespace brix::system {

struct SystemInfo {
    float cpu_usage = 0;  // percent of all CPUs together
    std::uint64_t memory_total = 0;
    std::uint64_t memory_used = 0;
    std::uint64_t disk_total = 0;
    std::uint64_t disk_used = 0;
    // The data directory's file system, the root one's figures again where it lies there. Shown
    // by the information route, not part of the record the support bundle carries.
    std::uint64_t data_disk_total = 0;
    std::uint64_t data_disk_used = 0;
    std::optional<float> temperature;  // degrees Celsius
    std::uint64_t uptime = 0;          // seconds
    std::string hostname;
    std::string ip_address;
    std::string kernel_version;
    std::string arch;
    std::string hardware_model;
    bool has_hw_hevc_decode = false;
};

// The disk mounted at "/", else the first one listed, else nothing.
std::optional<device::Disk> root_disk(const std::vector<device::Disk>& disks);

// The first address `hostname -I` printed, or "unknown".
std::string first_address(std::string_view hostname_output);

// Whether the board decodes HEVC in hardware (the Raspberry Pi 5 family).
bool has_hw_hevc_decode(std::string_view hardware_model);

// The record's members as JSON, for the caller to add its own before sorting.
std::vector<json::Member> system_info_members(const SystemInfo& info);

}  // namespace brix::system
