/*
 * Measures CPU load and temperature at intervals and keeps the samples for readers on other
 * threads, who get a copy. run_sampler holds the last CPU counters and lends them to sample_pass,
 * which stores its result through add.
 */
#include "services/system/load_history.hpp"

#include "clock/clock.hpp"
#include "clock/periodic.hpp"
#include "device/cpu_temperature.hpp"

namespace brix::system {
namespace {

std::uint64_t unix_millis(Clock::System time) {
    const auto since = time.time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

void LoadHistory::add(LoadSample sample) {
    std::lock_guard lock(mutex_);
    samples_.push_back(sample);
}

std::vector<LoadSample> LoadHistory::snapshot() const {
    std::lock_guard lock(mutex_);
    return samples_.to_vector();
}

void LoadHistory::sample_pass(const Paths& paths, const std::filesystem::path& proc_root, device::CpuTimes& previous,
                              const Clock& clock) {
    // If the counters cannot be read, the sample is still stored with a load of 0, and previous
    // stays put, so the next good reading covers the whole gap.
    float cpu_pct = 0;
    if (const auto now = device::read_cpu_times(proc_root)) {
        cpu_pct = device::cpu_usage_percent(previous, *now);
        previous = *now;
    }
    const auto temp_c = device::cpu_temperature(paths);
    add({.unix_ms = unix_millis(clock.system_now()), .cpu_pct = cpu_pct, .temp_c = temp_c});
}

void LoadHistory::run_sampler(const Paths& paths, const std::filesystem::path& proc_root, const Clock& clock,
                              std::stop_token stop) {
    auto previous = device::read_cpu_times(proc_root).value_or(device::CpuTimes{});
    // A stop during this pause ends the thread before it stores a sample.
    if (!clock.wait_for(kFirstPause, stop)) return;
    run_periodically(clock, std::move(stop), {kTick, kTick}, [&] { sample_pass(paths, proc_root, previous, clock); });
}

}  // namespace brix::system
