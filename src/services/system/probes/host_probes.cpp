/*
 * Reads the device's state from proc, sysfs and short helper programs, and lets callers that ask
 * at the same time share one run. The information task first fills a SystemInfo, then loads the
 * camera configuration, then builds the power report, which needs that configuration and a CPU
 * package reading. The waiter form and the blocking form of a query go through the same pass, so
 * they share runs with each other too. Two results outlive a run: the last energy sample, replaced
 * at each successful reading, and the Hailo answer, set once.
 */
#include "services/system/probes/host_probes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "device/arch.hpp"
#include "device/board_identity.hpp"
#include "device/cpu_temperature.hpp"
#include "device/host_stats.hpp"
#include "device/power_status.hpp"
#include "process/run_with_timeout.hpp"
#include "services/system/probes/acceleration.hpp"

namespace brix::system {
namespace {

// Gives "unknown" both when the program yields no result within the limit and, through
// first_address, when it prints no address.
std::string host_address(std::chrono::milliseconds limit) {
    const services::Command hostname{
        .program = "hostname", .args = {"-I"}, .env = std::nullopt, .stdin_mode = services::Command::Stdin::kNull};
    const auto result = services::run_with_timeout(hostname, limit);
    if (!result) return "unknown";
    return first_address(result->stdout_bytes);
}

}  // namespace

HostProbes::HostProbes(Paths paths, std::filesystem::path proc_root, std::filesystem::path data_dir, const Clock& clock,
                       std::chrono::milliseconds program_limit)
    : paths_(std::move(paths)),
      proc_root_(std::move(proc_root)),
      data_dir_(std::move(data_dir)),
      clock_(clock),
      program_limit_(program_limit) {}

SystemInfo HostProbes::collect_system_info() const {
    SystemInfo info;
    const auto memory = device::read_memory(proc_root_);
    // CPU load comes from the difference between two counter samples, so the wait must stay
    // between the two reads. If either sample is missing, cpu_usage keeps its default of 0.
    const auto before = device::read_cpu_times(proc_root_);
    clock_.wait_for(kCpuWindow, {});
    const auto after = device::read_cpu_times(proc_root_);
    if (before && after) info.cpu_usage = device::cpu_usage_percent(*before, *after);
    info.memory_total = memory.total_bytes;
    // The figures are unsigned, so available is capped at total before subtracting. With total 100
    // and available 120 the result is 0 instead of a huge wrapped number. The two disk figures
    // below are guarded the same way.
    info.memory_used = memory.total_bytes - std::min(memory.available_bytes, memory.total_bytes);
    if (const auto disk = root_disk(device::mounted_disks(proc_root_))) {
        info.disk_total = disk->total_bytes;
        info.disk_used = disk->total_bytes - std::min(disk->available_bytes, disk->total_bytes);
    }
    if (const auto data = device::file_system_of(data_dir_)) {
        info.data_disk_total = data->total_bytes;
        info.data_disk_used = data->total_bytes - std::min(data->available_bytes, data->total_bytes);
    }
    info.temperature = device::cpu_temperature(paths_);
    info.hostname = device::host_name().value_or("zub");
    info.kernel_version = device::kernel_release().value_or("");
    info.ip_address = host_address(program_limit_);
    info.uptime = device::read_uptime(proc_root_).value_or(0);
    info.arch = device::platform_arch(paths_).value_or("x86_64");
    info.hardware_model = device::board_identity(paths_);
    info.has_hw_hevc_decode = has_hw_hevc_decode(info.hardware_model);
    return info;
}

// Power is the energy used between two samples, so one sample alone gives nothing. Each call
// leaves its newest sample as the baseline for the next, and the averaging window is therefore the
// time between calls. Sampling and waiting happen outside the lock; only the swap is inside it.
std::optional<float> HostProbes::cpu_package_watts() {
    const auto first = device::read_rapl_sample(paths_, clock_);
    if (!first) return std::nullopt;
    std::optional<device::RaplSample> previous;
    {
        std::lock_guard lock(baseline_mutex_);
        previous = std::exchange(baseline_, *first);
    }
    if (previous) return device::rapl_watts_since(*first, *previous);

    // The first reading of the process: measure over a short pause instead.
    clock_.wait_for(kRaplPause, {});
    const auto second = device::read_rapl_sample(paths_, clock_);
    if (!second) return std::nullopt;
    {
        std::lock_guard lock(baseline_mutex_);
        // Another caller may have stored a newer sample during the pause. The swap then returns
        // that one, and the average runs from it instead of from this call's first sample.
        previous = std::exchange(baseline_, *second);
    }
    if (!previous) return std::nullopt;
    return device::rapl_watts_since(*second, *previous);
}

PowerReport HostProbes::collect_power_report(const std::optional<camera::CameraConfig>& camera) {
    return system::collect_power_report(paths_, camera, cpu_package_watts());
}

std::function<InfoReport()> HostProbes::info_task(CameraLoader load_camera) {
    // The loader is moved into the task because the task runs on the pass's thread, possibly after
    // the waiter form of system_info has returned.
    return [this, load_camera = std::move(load_camera)] {
        auto info = collect_system_info();
        const auto camera = load_camera();
        return InfoReport{std::move(info), collect_power_report(camera)};
    };
}

void HostProbes::system_info(CameraLoader load_camera, Waiter<InfoReport> waiter) {
    info_pass_.join(info_task(std::move(load_camera)), std::move(waiter));
}

InfoReport HostProbes::system_info(CameraLoader load_camera) {
    return info_pass_.run(info_task(std::move(load_camera)));
}

std::optional<std::uint32_t> HostProbes::read_throttled() const {
    return device::read_throttled_mask(program_limit_);
}

void HostProbes::throttled_mask(Waiter<std::optional<std::uint32_t>> waiter) {
    throttled_pass_.join([this] { return read_throttled(); }, std::move(waiter));
}

std::optional<std::uint32_t> HostProbes::throttled_mask() {
    return throttled_pass_.run([this] { return read_throttled(); });
}

std::expected<device::DiskUsage, std::string> HostProbes::root_disk_usage() {
    return root_disk_pass_.run([] { return device::disk_usage("/"); });
}

std::expected<device::DiskUsage, std::string> HostProbes::data_disk_usage() {
    return data_disk_pass_.run([this] { return device::disk_usage(data_dir_); });
}

bool HostProbes::data_dir_apart() const {
    struct stat root {};
    struct stat data {};
    // Two paths are on the same file system when their device numbers match. If either stat fails
    // the answer is false, so an unreadable data directory is reported as not separate.
    return ::stat("/", &root) == 0 && ::stat(data_dir_.c_str(), &data) == 0 && root.st_dev != data.st_dev;
}

void HostProbes::acceleration_report(Waiter<boost::json::object> waiter) {
    acceleration_pass_.join([this] { return system::acceleration_report(paths_); }, std::move(waiter));
}

boost::json::object HostProbes::acceleration_report() {
    return acceleration_pass_.run([this] { return system::acceleration_report(paths_); });
}

const std::string& HostProbes::hailo_presence() const {
    // Concurrent first callers wait here until one scan finishes. The string isn't written again
    // after that, so the returned reference can be read without a lock. An "unknown" is kept like
    // any other answer.
    std::call_once(hailo_once_, [this] { hailo_ = scan_for_hailo(paths_); });
    return hailo_;
}

}  // namespace brix::system
