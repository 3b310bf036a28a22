// The flight controller's onboard logs as its LOG_ENTRY answers listed them. Guarded by its
// cell in TelemetryCells.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "clock/clock.hpp"

namespace brix::telemetry {

struct FcLogEntry {
    std::uint16_t id = 0;
    std::uint16_t num_logs = 0;
    std::uint16_t last_log_num = 0;
    std::uint32_t time_utc = 0;  // Unix seconds, 0 = unknown
    std::uint32_t size = 0;      // bytes
    std::uint64_t received_unix_s = 0;
};

struct FcLogSnapshot {
    std::vector<FcLogEntry> entries;  // ascending log id
    std::uint64_t refreshed_unix_s = 0;
    bool empty = false;
};

struct FcLogList {
    std::map<std::uint16_t, FcLogEntry> entries;  // by log id
    std::optional<Clock::Steady> last_entry_at;
    std::uint64_t refreshed_unix_s = 0;  // of the last LOG_ENTRY, 0 = none
    bool empty = false;                  // the last LOG_ENTRY said there are no logs

    FcLogSnapshot snapshot() const;
};

}  // namespace brix::telemetry
