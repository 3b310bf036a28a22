// The last hour of CPU load and temperature, in memory. One instance for the process, shared by
// the load-history-sampler thread and the HTTP workers; mutex_ guards the ring, which is held
// in place so a sample never allocates.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "device/host_stats.hpp"
#include "platform/fixed_ring.hpp"
#include "platform/paths.hpp"

namespace brix {
class Clock;
}

namespace brix::system {

struct LoadSample {
    std::uint64_t unix_ms = 0;
    float cpu_pct = 0;
    std::optional<float> temp_c;
};

class LoadHistory {
public:
    static constexpr std::size_t kCapacity = 1200;  // one hour at one sample every 3 s
    static constexpr std::chrono::milliseconds kFirstPause{200};
    static constexpr std::chrono::seconds kTick{3};

    // Appends at the back, dropping the oldest sample when the ring is full.
    void add(LoadSample sample);
    // All samples, oldest first.
    std::vector<LoadSample> snapshot() const;

    // One sample: the CPU usage since `previous` (which then moves on), the temperature under
    // paths, the wall clock.
    void sample_pass(const Paths& paths, const std::filesystem::path& proc_root, device::CpuTimes& previous,
                     const Clock& clock);

    // Body of the load-history-sampler thread, until the stop is requested: a baseline reading,
    // the first pause, then one sample 3 s after each stored one (the first about 3.2 s in).
    void run_sampler(const Paths& paths, const std::filesystem::path& proc_root, const Clock& clock,
                     std::stop_token stop);

private:
    mutable std::mutex mutex_;  // guards samples_
    platform::FixedRing<LoadSample, kCapacity> samples_;
};

}  // namespace brix::system
