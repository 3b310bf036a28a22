// The last hour of CPU load and temperature, in memory. One instance for the process, shared by
// the load-history-sampler thread and the HTTP workers; mutex_ guards the ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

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

    // Appends at the back, dropping the oldest sample when the ring is full.
    void add(LoadSample sample);
    // All samples, oldest first.
    std::vector<LoadSample> snapshot() const;

    // Body of the load-history-sampler thread, until the stop is requested. This build has no
    // CPU probes yet, so the thread only keeps its cadence.
    void run_sampler(const Clock& clock, std::stop_token stop);

private:
    mutable std::mutex mutex_;  // guards samples_
    std::deque<LoadSample> samples_;
};

}  // namespace brix::system
