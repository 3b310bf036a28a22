// What the kernel reports of the machine as a whole: CPU time counters, memory, uptime, the
// mounted disks, the kernel release and the host name. The /proc files are read from a root
// handed in (the real /proc in the server, also under ZUB_SYSROOT, since these figures describe
// the machine the process runs on); the parsers take text and give values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brix::device {

// The summed "cpu" line of /proc/stat, in clock ticks.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat);
std::optional<CpuTimes> read_cpu_times(const std::filesystem::path& proc_root);

// The busy share of all CPUs together between two readings, in percent; 0 when no tick passed.
float cpu_usage_percent(const CpuTimes& earlier, const CpuTimes& later);

struct MemoryFigures {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

// MemTotal and MemAvailable of /proc/meminfo; a missing line counts as 0.
MemoryFigures parse_meminfo(std::string_view meminfo);
MemoryFigures read_memory(const std::filesystem::path& proc_root);

// Whole seconds of the first field of /proc/uptime.
std::optional<std::uint64_t> parse_uptime(std::string_view uptime);
std::optional<std::uint64_t> read_uptime(const std::filesystem::path& proc_root);

struct Mount {
    std::string source;
    std::filesystem::path mount_point;
    std::string fs_type;
};

// The lines of /proc/mounts, with the kernel's octal escapes (\040 for a blank) undone.
std::vector<Mount> parse_mounts(std::string_view mounts);

struct Disk {
    std::filesystem::path mount_point;
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;  // to unprivileged users
};

// The mounted file systems that hold files (not proc, sysfs, tmpfs and the like), in mount
// order, with their sizes; one whose statistics cannot be read is left out.
std::vector<Disk> mounted_disks(const std::filesystem::path& proc_root);

// The size of the file system holding path (its mount point left empty); nothing when its
// statistics cannot be read.
std::optional<Disk> file_system_of(const std::filesystem::path& path);

// The kernel's release text, or nothing.
std::optional<std::string> kernel_release();

// The host name the C library reports; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> host_name();

}  // namespace brix::device
