// The device probes the system routes share, with the little state that outlives a request:
// the CPU package energy baseline, the Hailo presence (found once), and one shared pass each
// for the system-information collection, the throttling word, the root file system's space and
// the acceleration report, so clients polling at once start one set of helper programs between
// them, not one each.
// One instance for the process, built in main; any thread (handlers run on the blocking pool).
// baseline_mutex_ guards the energy baseline only and is never held across a file read or a
// pause; each shared pass has its own lock (see platform::SharedPass).
// A request that will use the probes first takes a place in their lane (admit): a shared pass
// holds its waiters' pool threads for as long as its helper runs, and the lane keeps a hung
// helper from holding more than kLaneWidth of them.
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
#include "platform/lane.hpp"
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
    // Requests inside the probes at once; the blocking pool has at least eight threads.
    static constexpr std::size_t kLaneWidth = 4;

    // paths: the device's /sys, /dev and /proc/cmdline; proc_root: the /proc that describes the
    // machine (CPU, memory, uptime, mounts).
    HostProbes(Paths paths, std::filesystem::path proc_root, const Clock& clock,
               std::chrono::milliseconds program_limit = kProgramLimit);
    HostProbes(const HostProbes&) = delete;
    HostProbes& operator=(const HostProbes&) = delete;

    const Paths& paths() const { return paths_; }
    const std::filesystem::path& proc_root() const { return proc_root_; }

    // A place in the lane for one request that will use the probes, held while it lives; with
    // every place taken, AppError 503 "Device probes busy, try again".
    platform::Lane::Place admit();

    // Blocking: at least the 200 ms CPU window, waited on the clock.
    SystemInfo collect_system_info() const;

    // Average CPU package watts since the previous call; the first reading of the process pauses
    // 220 ms for a second sample. Nothing on boards without RAPL.
    std::optional<float> cpu_package_watts();

    PowerReport collect_power_report(const std::optional<camera::CameraConfig>& camera);

    // The collector, the camera configuration (load_camera; nothing when it cannot be loaded)
    // and the power report, one run shared by every caller that arrives while it runs.
    InfoReport system_info(const std::function<std::optional<camera::CameraConfig>()>& load_camera);

    // `vcgencmd get_throttled`, shared by callers that ask while it runs.
    std::optional<std::uint32_t> throttled_mask();

    // `df` for "/", shared likewise.
    std::expected<device::DiskUsage, std::string> root_disk_usage();

    // The acceleration report, shared likewise.
    boost::json::object acceleration_report();

    // "present", "absent" or "unknown", found at the first call and kept.
    const std::string& hailo_presence() const;

private:
    const Paths paths_;
    const std::filesystem::path proc_root_;
    const Clock& clock_;
    const std::chrono::milliseconds program_limit_;

    std::mutex baseline_mutex_;
    std::optional<device::RaplSample> baseline_;  // guarded by baseline_mutex_

    mutable std::once_flag hailo_once_;
    mutable std::string hailo_;

    platform::Lane lane_{kLaneWidth};
    platform::SharedPass<InfoReport> info_pass_;
    platform::SharedPass<std::optional<std::uint32_t>> throttled_pass_;
    platform::SharedPass<std::expected<device::DiskUsage, std::string>> root_disk_pass_;
    platform::SharedPass<boost::json::object> acceleration_pass_;
};

}  // namespace brix::system
