/*
 * Finds a powercap domain, reads its energy counter with a time stamp, and derives average power
 * from two such samples. A caller keeps one sample as the baseline and passes it with a later one
 * to rapl_watts_since, which refuses pairs it cannot compare. The domain path travels in the
 * sample for that check.
 */
#include "device/rapl.hpp"

#include <cmath>
#include <string>
#include <system_error>

#include "device/sysfs_text.hpp"
#include "platform/directory_names.hpp"

namespace brix::device {

std::optional<RaplSample> rapl_sample_at(const std::filesystem::path& domain, const Clock& clock) {
    const auto energy = read_sysfs_u64(domain / "energy_uj");
    if (!energy) return std::nullopt;
    const auto range = read_sysfs_u64(domain / "max_energy_range_uj").value_or(kDefaultEnergyRangeUj);
    return RaplSample{
        .domain = domain, .taken_at = clock.steady_now(), .energy_uj = *energy, .max_energy_range_uj = range};
}

std::optional<RaplSample> read_rapl_sample(const Paths& paths, const Clock& clock) {
    const auto root = paths.at("/sys/class/powercap");
    const auto entries = directory_names(root);
    if (!entries) return std::nullopt;
    std::optional<std::filesystem::path> fallback;
    for (const auto& entry : *entries) {
        const auto domain = root / entry;
        const auto name = read_sysfs_text(domain / "name").value_or("");
        std::error_code ec;
        // A domain without a counter file is passed over, whatever its name, and cannot become the
        // fallback.
        if (!std::filesystem::exists(domain / "energy_uj", ec)) continue;
        if (name.find("package") != std::string::npos || name.find("psys") != std::string::npos) {
            // The first match decides: if its counter cannot be read, the result is nothing and
            // the fallback is not tried.
            return rapl_sample_at(domain, clock);
        }
        if (!fallback) fallback = domain;
    }
    if (!fallback) return std::nullopt;
    return rapl_sample_at(*fallback, clock);
}

std::optional<float> rapl_watts_since(const RaplSample& sample, const RaplSample& baseline) {
    if (sample.domain != baseline.domain) return std::nullopt;
    float elapsed = 0;
    // A sample no newer than its baseline keeps elapsed at 0, which the minimum below rejects;
    // that also keeps the division from meeting zero.
    if (sample.taken_at > baseline.taken_at) {
        const auto span = sample.taken_at - baseline.taken_at;
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(span);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - secs);
        elapsed = static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
    }
    if (elapsed < kMinIntervalSecs) return std::nullopt;
    std::uint64_t delta = 0;
    if (sample.energy_uj >= baseline.energy_uj) {
        delta = sample.energy_uj - baseline.energy_uj;
    } else {
        // After a wrap, the energy is what was left up to the range plus the new reading: baseline
        // 900, range 1000 and sample 50 give 100 + 50 = 150. A range below the baseline adds 0, so
        // the unsigned subtraction cannot underflow.
        const std::uint64_t rest =
            baseline.max_energy_range_uj >= baseline.energy_uj ? baseline.max_energy_range_uj - baseline.energy_uj : 0;
        delta = sample.energy_uj + rest;
    }
    // Microjoules to joules, then per second: 5,000,000 over 2 s is 2.5 W.
    const float watts = static_cast<float>(delta) / 1'000'000.0f / elapsed;
    if (!std::isfinite(watts) || watts > kMaxPlausibleWatts) return std::nullopt;
    return watts;
}

}  // namespace brix::device
