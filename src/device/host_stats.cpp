/*
 * Turns kernel text files and a few system calls into plain figures about the machine. Each reader
 * loads one file below the given root and hands its text to the matching parser, so the parsers
 * work without touching the file system. CPU usage needs two readings taken at different times,
 * which the caller keeps and passes to cpu_usage_percent. The disk list combines the two sources:
 * mount points come from the mounts file, sizes from statvfs. A failed read gives nothing, except
 * for memory and disks, where it gives zeros and an empty list.
 */
#include "device/host_stats.hpp"

#include <algorithm>
#include <array>

#include <limits.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/text_file.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::device {
namespace {

// File systems of the kernel's own or in memory: never a disk.
constexpr std::array<std::string_view, 27> kPseudoFileSystems = {
    "autofs",     "binfmt_misc", "bpf",       "cgroup",   "cgroup2", "configfs", "debugfs", "devpts",  "devtmpfs",
    "efivarfs",   "fusectl",     "hugetlbfs", "mqueue",   "nsfs",    "proc",     "pstore",  "ramfs",   "rootfs",
    "rpc_pipefs", "securityfs",  "selinuxfs", "squashfs", "sysfs",   "tmpfs",    "tracefs", "iso9660", "fuse.portal",
};

std::string_view first_line(std::string_view text) {
    return text.substr(0, text.find('\n'));
}

std::string unescape_octal(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three more characters after the backslash; a shorter tail is copied as
        // it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digits = field.substr(i + 1, 3);
            if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
                // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::optional<std::uint64_t> meminfo_kib(std::string_view meminfo, std::string_view key) {
    for (const auto line : text::trimmed_lines(meminfo)) {
        // The size test protects the index after it, and the colon test keeps a key from matching
        // a longer name that merely starts with it.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
        const auto fields = text::split_white_space(line.substr(key.size() + 1));
        if (fields.empty()) return std::nullopt;
        return text::parse_unsigned(fields[0]);
    }
    return std::nullopt;
}

}  // namespace

std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat) {
    const auto fields = text::split_white_space(first_line(proc_stat));
    // The summed line is named exactly "cpu", so a per-CPU line such as "cpu0" is refused. Four
    // counters, up to idle, are the least accepted.
    if (fields.size() < 5 || fields[0] != "cpu") return std::nullopt;
    CpuTimes times;
    // user nice system idle iowait irq softirq steal; guest time is already counted in user.
    for (std::size_t i = 1; i < fields.size() && i <= 8; ++i) {
        const auto value = text::parse_unsigned(fields[i]);
        if (!value) return std::nullopt;
        times.total += *value;
        // Fields 4 and 5 are idle and iowait, which count towards the total only. "cpu 10 0 5 80
        // 5" gives total 100 and busy 15.
        if (i != 4 && i != 5) times.busy += *value;
    }
    return times;
}

std::optional<CpuTimes> read_cpu_times(const std::filesystem::path& proc_root) {
    const auto content = read_text_file(proc_root / "stat");
    if (!content) return std::nullopt;
    return parse_cpu_times(*content);
}

float cpu_usage_percent(const CpuTimes& earlier, const CpuTimes& later) {
    // The counters are unsigned, so a reading that went backwards would wrap to a huge difference,
    // and an equal total would divide by zero.
    if (later.total <= earlier.total || later.busy < earlier.busy) return 0.0f;
    const auto total = static_cast<float>(later.total - earlier.total);
    const auto busy = static_cast<float>(later.busy - earlier.busy);
    // From busy 15 of 100 to busy 40 of 200 is 25 of 100 ticks, so 25 percent. The cap matters
    // when idle or iowait fell between the readings, which can make busy grow more than total.
    return std::min(busy / total * 100.0f, 100.0f);
}

MemoryFigures parse_meminfo(std::string_view meminfo) {
    // The file counts in units of 1024 bytes. A value that is no number ends up as 0, like a
    // missing line.
    return {meminfo_kib(meminfo, "MemTotal").value_or(0) * 1024,
            meminfo_kib(meminfo, "MemAvailable").value_or(0) * 1024};
}

MemoryFigures read_memory(const std::filesystem::path& proc_root) {
    return parse_meminfo(read_text_file(proc_root / "meminfo").value_or(""));
}

std::optional<std::uint64_t> parse_uptime(std::string_view uptime) {
    const auto fields = text::split_white_space(uptime);
    if (fields.empty()) return std::nullopt;
    // "350735.47" is cut to "350735"; without a dot the whole field stays.
    const auto whole = fields[0].substr(0, fields[0].find('.'));
    return text::parse_unsigned(whole);
}

std::optional<std::uint64_t> read_uptime(const std::filesystem::path& proc_root) {
    const auto content = read_text_file(proc_root / "uptime");
    if (!content) return std::nullopt;
    return parse_uptime(*content);
}

std::vector<Mount> parse_mounts(std::string_view mounts) {
    std::vector<Mount> out;
    for (const auto line : text::trimmed_lines(mounts)) {
        const auto fields = text::split_white_space(line);
        if (fields.size() < 3) continue;
        // Unescaping comes after the split, so a blank inside a mount point cannot break it into
        // two fields.
        out.push_back({unescape_octal(fields[0]), unescape_octal(fields[1]), std::string(fields[2])});
    }
    return out;
}

std::optional<Disk> file_system_of(const std::filesystem::path& path) {
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0) return std::nullopt;
    return Disk{{},
                static_cast<std::uint64_t>(stats.f_blocks) * stats.f_frsize,
                static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize};
}

std::vector<Disk> mounted_disks(const std::filesystem::path& proc_root) {
    std::vector<Disk> disks;
    for (const auto& mount : parse_mounts(read_text_file(proc_root / "mounts").value_or(""))) {
        // Pseudo file systems are skipped before statvfs is called on them. The type is compared
        // exactly, so "fuse.portal" excludes no other fuse type.
        if (std::ranges::find(kPseudoFileSystems, mount.fs_type) != kPseudoFileSystems.end()) continue;
        auto disk = file_system_of(mount.mount_point);
        if (!disk) continue;
        disk->mount_point = mount.mount_point;
        disks.push_back(std::move(*disk));
    }
    return disks;
}

std::optional<std::string> kernel_release() {
    struct utsname names {};
    if (::uname(&names) != 0) return std::nullopt;
    std::string release(names.release);
    std::erase(release, '\0');
    // Bytes that are not UTF-8 are converted here, whereas host_name refuses the whole text.
    return text::to_valid_utf8(release);
}

std::optional<std::string> host_name() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (::gethostname(name.data(), name.size()) != 0) return std::nullopt;
    // A name that was cut to fit may come back without a terminator, and the string built next
    // relies on one.
    name.back() = '\0';
    std::string text(name.data());
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace brix::device
