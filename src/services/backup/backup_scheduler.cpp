#include "services/backup/backup_scheduler.hpp"

#include <algorithm>
#include <limits>

#include "clock/periodic.hpp"
#include "config/env.hpp"
#include "text/strings.hpp"

namespace brix::backup {
namespace {

// A positive count from the variable; nothing when unset, not a number, or 0.
std::optional<std::uint64_t> positive_count(std::string_view name) {
    auto value = config::env_utf8(name);
    if (!value) return std::nullopt;
    auto count = text::parse_unsigned(*value);
    if (!count || *count == 0) return std::nullopt;
    return count;
}

}  // namespace

BackupSettings BackupSettings::from_env() {
    BackupSettings s;
    if (auto flag = config::env_utf8("ZUB_BACKUP_AUTO_ENABLED")) {
        const auto t = text::trim(*flag);
        s.enabled = t == "1" || t == "true" || t == "TRUE" || t == "yes" || t == "YES";
    }
    if (auto hours = positive_count("ZUB_BACKUP_INTERVAL_HOURS")) {
        constexpr auto kMaxHours = std::numeric_limits<std::chrono::seconds::rep>::max() / 3600;
        s.interval = std::chrono::hours(std::min<std::uint64_t>(*hours, kMaxHours));
    }
    if (auto retention = positive_count("ZUB_BACKUP_RETENTION")) s.retention = *retention;
    return s;
}

void BackupScheduler::run(const Clock& clock, std::stop_token stop) {
    // The longest interval the settings take is more than a wait can count in nanoseconds.
    constexpr auto kLongestWait = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
    const std::chrono::nanoseconds period = std::min(settings_.interval, kLongestWait);
    run_periodically(clock, std::move(stop), {period, period}, [] {});
}

}  // namespace brix::backup
