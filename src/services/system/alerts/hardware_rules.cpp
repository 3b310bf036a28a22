/*
 * Turns the hardware readings of a snapshot into alerts, appended to the caller's list in a fixed
 * rule order. Each reading has its own rule, and within a rule the graver case is tested first so
 * that the milder one is not raised beside it. The rules work on the snapshot alone, except for
 * throttling, which also updates and reads the first-seen times the caller keeps between requests.
 */
#include "services/system/alerts/hardware_rules.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "services/system/alerts/alert.hpp"

namespace brix::system {
namespace {

// Raises at most one under-voltage and one throttling alert from the bits of the word. In each
// pair the "now" bit hides the "occurred" bit, so a condition still going on is not also reported
// as past.
void append_throttle_alerts(std::uint32_t word, std::uint64_t now, ThrottleFirstSeen& first_seen,
                            boost::json::array& alerts) {
    // The word is noted before any age is asked for, so the ages below take this reading into
    // account. It is noted even when no bit leads to an alert.
    first_seen.note(word, now);
    // Lower-case hexadecimal without leading zeros: 80 becomes "0x50". Each alert carries the
    // whole word, not just its own bit.
    const auto mask = fmt::format("0x{:x}", word);
    const auto has = [word](std::uint32_t bit) { return (word & bit) != 0; };
    const auto raise = [&](std::string_view code, std::string_view severity, std::uint32_t bit, const char* message) {
        std::vector<json::Member> params{{"mask", boost::json::string(mask)}};
        // The age belongs to the bit that raised the alert. Without a known first sighting the
        // member is left out, so readers must not expect it.
        if (const auto age = first_seen.age_secs(bit, now)) params.emplace_back("age_secs", decimal_param(*age));
        alerts.push_back(make_alert(code, severity, message, std::move(params)));
    };
    if (has(device::kUnderVoltageNow)) {
        raise("under_voltage_now", kCritical, device::kUnderVoltageNow,
              "Under-voltage ACTIVE \u2014 supply sagging below 4.63 V right now. Pipeline / network may glitch. "
              "Swap to a 5 V / 5 A PSU.");
    } else if (has(device::kUnderVoltageOccurred)) {
        raise("under_voltage_occurred", kWarn, device::kUnderVoltageOccurred,
              "Under-voltage occurred since boot. SD-card wear accelerates with each event; a 5 V / 5 A PSU is the "
              "fix.");
    }
    if (has(device::kThrottledNow)) {
        raise("throttling_now", kCritical, device::kThrottledNow,
              "CPU is being thermally / electrically throttled right now \u2014 pipeline will drop frames.");
    } else if (has(device::kThrottledOccurred) && !has(device::kUnderVoltageOccurred)) {
        // Past throttling after an under-voltage is that event's doing; its alert says enough.
        raise("throttling_occurred", kWarn, device::kThrottledOccurred, "CPU was throttled earlier on this boot.");
    }
}

// The higher of the two estimates, so that the more worn part decides: 10 and 30 give 30. One
// estimate alone is used as it is, and none at all gives nothing, which is not the same as 0%
// wear.
std::optional<unsigned> worst_wear(const device::SdWear& wear) {
    if (wear.pct_a && wear.pct_b) return std::max(*wear.pct_a, *wear.pct_b);
    if (wear.pct_a) return *wear.pct_a;
    if (wear.pct_b) return *wear.pct_b;
    return std::nullopt;
}

void append_sd_card_alerts(const device::SdWear& card, boost::json::array& alerts) {
    const auto wear = worst_wear(card);
    // The flag outranks the percentage: a flagged card gets only the critical alert, even when its
    // wear is also over the high bound.
    if (card.preeol_warning) {
        // Many cards publish no estimate; the pre-end-of-life flag alone is urgent enough.
        const auto shown = wear ? fmt::format("{}%", *wear) : std::string("unknown");
        alerts.push_back(make_alert(
            "sd_card_pre_eol", kCritical,
            fmt::format("SD/eMMC has crossed its pre-end-of-life threshold (wear {}). Plan a card replacement "
                        "immediately \u2014 boot files corrupt silently past this point.",
                        shown),
            std::vector<json::Member>{{"wear_pct", wear ? decimal_param(*wear) : boost::json::string("unknown")}}));
    } else if (wear && *wear >= kSdWearHighPct) {
        alerts.push_back(make_alert(
            "sd_card_wear_high", kWarn,
            fmt::format("SD/eMMC wear is {}% \u2014 getting close to end-of-life. Consider a replacement before next "
                        "field deployment. SanDisk High Endurance / Samsung PRO Endurance are the long-life options.",
                        *wear),
            std::vector<json::Member>{{"wear_pct", decimal_param(*wear)}}));
    }
}

// The bounds are compared with the reading itself, not with the rounded text: 79.6 shows as "80"
// but is still judged as 79.6.
void append_temperature_alerts(float celsius, boost::json::array& alerts) {
    // An infinite reading would otherwise pass the critical bound and show as "inf"; a NaN would
    // fail both comparisons anyway.
    if (!std::isfinite(celsius)) return;
    // Whole degrees, a tie going to the even neighbour.
    const auto shown = fmt::format("{:.0f}", static_cast<double>(celsius));
    if (celsius >= kCpuCriticalCelsius) {
        alerts.push_back(make_alert("cpu_temp_critical", kCritical,
                                    fmt::format("CPU temperature {} \u00b0C \u2014 kernel is throttling. Check case "
                                                "airflow / heatsink seating; the pipeline will drop frames under "
                                                "sustained load.",
                                                shown),
                                    std::vector<json::Member>{{"c", boost::json::string(shown)}}));
    } else if (celsius >= kCpuHighCelsius) {
        alerts.push_back(make_alert("cpu_temp_high", kWarn,
                                    fmt::format("CPU temperature {} \u00b0C \u2014 warming into the soft-throttle "
                                                "zone (80 \u00b0C on Pi 5). Check case airflow / heatsink.",
                                                shown),
                                    std::vector<json::Member>{{"c", boost::json::string(shown)}}));
    }
}

// Both bounds are exclusive: free space exactly at a bound does not raise that bound's alert.
void append_root_disk_alerts(std::uint64_t free, boost::json::array& alerts) {
    // Whole MiB, rounded down: 104857599 bytes, one short of 100 MiB, shows as "99 MB". The bounds
    // below use the exact byte count.
    const auto shown = fmt::format("{} MB", free / kMiB);
    if (free < kDiskCriticalBytes) {
        alerts.push_back(make_alert("disk_critical", kCritical,
                                    fmt::format("Root filesystem has only {} free. Recording will be refused below "
                                                "100 MB. Delete old clips from the Camera page.",
                                                shown),
                                    std::vector<json::Member>{{"free", boost::json::string(shown)}}));
    } else if (free < kDiskLowBytes) {
        // Whole minutes, rounded down, so the estimate never promises more than the space gives at
        // the assumed rate.
        const auto mins = free / kRecordingBytesPerMinute;
        alerts.push_back(make_alert(
            "disk_low", kWarn,
            fmt::format("Root filesystem has {} free \u2014 ~{} min of recording at default 3 Mbps. Plan to trim old "
                        "clips soon.",
                        shown, mins),
            std::vector<json::Member>{{"free", boost::json::string(shown)}, {"mins", decimal_param(mins)}}));
    }
}

// The same bounds for the data directory's own file system, named by its directory.
void append_data_disk_alerts(std::uint64_t free, const std::string& dir, boost::json::array& alerts) {
    const auto shown = fmt::format("{} MB", free / kMiB);
    // Adds the directory to either alert's params, so both say which file system is meant.
    // Appending it last is fine because make_alert sorts the members.
    const auto params = [&](std::vector<json::Member> more) {
        more.emplace_back("path", boost::json::string(dir));
        return more;
    };
    if (free < kDiskCriticalBytes) {
        alerts.push_back(make_alert("data_disk_critical", kCritical,
                                    fmt::format("Data filesystem ({}) has only {} free. Recording will be refused "
                                                "below 100 MB. Delete old clips from the Camera page.",
                                                dir, shown),
                                    params({{"free", boost::json::string(shown)}})));
    } else if (free < kDiskLowBytes) {
        // The same downward rounding as for the root file system, so the two estimates can be
        // compared.
        const auto mins = free / kRecordingBytesPerMinute;
        alerts.push_back(make_alert("data_disk_low", kWarn,
                                    fmt::format("Data filesystem ({}) has {} free \u2014 ~{} min of recording at "
                                                "default 3 Mbps. Plan to trim old clips soon.",
                                                dir, shown, mins),
                                    params({{"free", boost::json::string(shown)}, {"mins", decimal_param(mins)}})));
    }
}

// The database had to draw on its own reserve: whatever filled the card, the server is close to
// losing its logs and its sign-ins.
void append_data_full_alert(std::uint64_t free, boost::json::array& alerts) {
    // The figure is what was free when the reserve was drawn on, so it can differ from the free
    // space in the data disk alert of the same answer. It is given in bytes because whole MiB
    // would show anything under 1048576 bytes as 0.
    alerts.push_back(make_alert("data_fs_full", kCritical, fmt::format("data file system full: {} bytes free", free),
                                std::vector<json::Member>{{"free_bytes", decimal_param(free)}}));
}

}  // namespace

// The order of the calls is the order in which the alerts are built, which decides which one
// survives if two share a code.
void append_hardware_alerts(const AlertSnapshot& snapshot, ThrottleFirstSeen& first_seen, boost::json::array& alerts) {
    // These tests ask whether a reading exists, not whether it is non-zero: 0 free bytes still
    // reaches its rule and raises the critical alert. Without a throttling word the first-seen
    // times are left as they were, since a failed probe says nothing about the bits.
    if (snapshot.throttled_mask)
        append_throttle_alerts(*snapshot.throttled_mask, snapshot.now_unix, first_seen, alerts);
    if (snapshot.sd_wear) append_sd_card_alerts(*snapshot.sd_wear, alerts);
    if (snapshot.cpu_temperature) append_temperature_alerts(*snapshot.cpu_temperature, alerts);
    if (snapshot.root_free_bytes) append_root_disk_alerts(*snapshot.root_free_bytes, alerts);
    // A separate data file system is judged beside the root one, so both can raise alerts in one
    // request.
    if (snapshot.data_free_bytes) append_data_disk_alerts(*snapshot.data_free_bytes, snapshot.data_dir, alerts);
    if (snapshot.data_full_at) append_data_full_alert(*snapshot.data_full_at, alerts);
}

}  // namespace brix::system
