// The flight controller's recent STATUSTEXT messages, oldest first; the oldest goes when a
// full log takes a new one. Guarded by its cell in TelemetryCells.
#pragma once

#include <cstdint>
#include <string>

#include "clock/clock.hpp"
#include "platform/fixed_ring.hpp"

namespace brix::telemetry {

struct StatusText {
    std::string text;
    std::uint8_t severity = 0;
    Clock::Steady received_at{};
    std::uint64_t unix_s = 0;  // 0 when the clock reads before 1970
};

inline constexpr std::size_t kStatusTextLogLength = 200;

using StatusTextLog = platform::FixedRing<StatusText, kStatusTextLogLength>;

}  // namespace brix::telemetry
