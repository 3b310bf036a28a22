// The CPU package energy counters that x86 processors publish through the kernel's powercap
// interface (RAPL), and the power between two of their readings. ARM boards have none: every
// reading there gives nothing. Stateless; the baseline between calls is the caller's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "clock/clock.hpp"
#include "platform/paths.hpp"

namespace brix::device {

struct RaplSample {
    std::filesystem::path domain;  // the powercap domain directory read
    Clock::Steady taken_at;
    std::uint64_t energy_uj = 0;
    std::uint64_t max_energy_range_uj = 0;  // where the counter wraps to 0
};

// The counter a domain without max_energy_range_uj is taken to wrap at: 2^62 - 1.
inline constexpr std::uint64_t kDefaultEnergyRangeUj = 4611686018427387903ULL;
// Shorter intervals give no figure; larger figures are counter glitches.
inline constexpr float kMinIntervalSecs = 0.2f;
inline constexpr float kMaxPlausibleWatts = 250.0f;

// One reading of the domain's counter, timed after both files were read.
std::optional<RaplSample> rapl_sample_at(const std::filesystem::path& domain, const Clock& clock);

// The first domain named like a package or a platform ("package-0", "psys") in listing order,
// else the first domain with a counter.
std::optional<RaplSample> read_rapl_sample(const Paths& paths, const Clock& clock);

// Average watts from the baseline to the sample, counting one wrap of the counter; nothing for
// another domain, an interval under 0.2 s, or more than 250 W.
std::optional<float> rapl_watts_since(const RaplSample& sample, const RaplSample& baseline);

}  // namespace brix::device
