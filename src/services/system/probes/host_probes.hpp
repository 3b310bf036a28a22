// The device probes the system routes share, with the little state that outlives a request:
// the CPU package energy baseline, the Hailo presence (found once), and one shared pass each
// for the system-information collection, the throttling word, the root and the data directory's
// file systems' space and the acceleration report, so clients polling at once start one set of helper programs between
// them, not one each.
// One instance for the process, built in main; any thread. baseline_mutex_ guards the energy
// baseline only and is never held across a file read or a pause; each shared pass has its own
// lock and thread (see platform::SharedPass).
// A request waits on a pass with a waiter, which holds no thread: a hung helper holds one pass's
// thread, and any number of requests wait on it without turning anyone away. The blocking forms
// are for other passes' threads, never for the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "clock/clock.hpp"
#include "device/disk_usage.hpp"
#include "device/rapl.hpp"
#include "platform/paths.hpp"
#include "platform/shared_pass.hpp"
#include "services/camera/camera_config.hpp"
#include "services/system/probes/power_report.hpp"
#include "services/system/probes/system_info.hpp"

namespace brix::system {

// What the system-information route answers besides the backup status.
struct InfoReport {
    SystemInfo info;
    PowerReport power;
};

class HostProbes {
public:
    // How long a query program (hostname, vcgencmd) may run before it counts as giving nothing.
    static constexpr std::chrono::seconds kProgramLimit{10};
    static constexpr std::chrono::milliseconds kCpuWindow{200};
    static constexpr std::chrono::milliseconds kRaplPause{220};

    template <class T>
    using Waiter = typename platform::SharedPass<T>::Waiter;
    using CameraLoader = std::function<std::optional<camera::CameraConfig>()>;

    // paths: the device's /sys, /dev and /proc/cmdline; proc_root: the /proc that describes the
    // machine (CPU, memory, uptime, mounts); data_dir: where the server keeps its data, whose file
    // system is watched beside the root one.
    HostProbes(Paths paths, std::filesystem::path proc_root, std::filesystem::path data_dir, const Clock& clock,
               std::chrono::milliseconds program_limit = kProgramLimit);
    HostProbes(const HostProbes&) = delete;
    HostProbes& operator=(const HostProbes&) = delete;

    const Paths& paths() const { return paths_; }
    const std::filesystem::path& proc_root() const { return proc_root_; }

    // Blocking: at least the 200 ms CPU window, waited on the clock.
    SystemInfo collect_system_info() const;

    // Average CPU package watts since the previous call; the first reading of the process pauses
    // 220 ms for a second sample. Nothing on boards without RAPL.
    std::optional<float> cpu_package_watts();

    PowerReport collect_power_report(const std::optional<camera::CameraConfig>& camera);

    // The collector, the camera configuration (load_camera; nothing when it cannot be loaded)
    // and the power report, one run shared by every caller that arrives while it runs.
    void system_info(CameraLoader load_camera, Waiter<InfoReport> waiter);
    InfoReport system_info(CameraLoader load_camera);

    // `vcgencmd get_throttled`, shared by callers that ask while it runs.
    void throttled_mask(Waiter<std::optional<std::uint32_t>> waiter);
    std::optional<std::uint32_t> throttled_mask();

    // `df` for "/", shared likewise.
    std::expected<device::DiskUsage, std::string> root_disk_usage();
    // `df` for the data directory, shared likewise.
    std::expected<device::DiskUsage, std::string> data_disk_usage();
    // Whether the data directory lies on a file system of its own, not on the root one.
    bool data_dir_apart() const;
    const std::filesystem::path& data_dir() const { return data_dir_; }

    // The acceleration report, shared likewise.
    void acceleration_report(Waiter<boost::json::object> waiter);
    boost::json::object acceleration_report();

    // "present", "absent" or "unknown", found at the first call and kept.
    const std::string& hailo_presence() const;

private:
    std::function<InfoReport()> info_task(CameraLoader load_camera);
    std::optional<std::uint32_t> read_throttled() const;

    const Paths paths_;
    const std::filesystem::path proc_root_;
    const std::filesystem::path data_dir_;
    const Clock& clock_;
    const std::chrono::milliseconds program_limit_;

    std::mutex baseline_mutex_;
    std::optional<device::RaplSample> baseline_;  // guarded by baseline_mutex_

    mutable std::once_flag hailo_once_;
    mutable std::string hailo_;

    // Last, so that their threads stop before what their tasks use goes.
    platform::SharedPass<InfoReport> info_pass_{"probe-info"};
    platform::SharedPass<std::optional<std::uint32_t>> throttled_pass_{"probe-throttle"};
    platform::SharedPass<std::expected<device::DiskUsage, std::string>> root_disk_pass_{"probe-root-df"};
    platform::SharedPass<std::expected<device::DiskUsage, std::string>> data_disk_pass_{"probe-data-df"};
    platform::SharedPass<boost::json::object> acceleration_pass_{"probe-accel"};
};

}  // namespace brix::system
