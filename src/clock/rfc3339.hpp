// RFC 3339 texts in UTC as the audit log and the fatal-error records write them: the offset is
// always "+00:00", and the fraction has only as many digits as the time needs.
#pragma once

#include <string>

#include "clock/clock.hpp"

namespace brix {

// YYYY-MM-DDTHH:MM:SS, then ".mmm", ".uuuuuu" or ".nnnnnnnnn" when the sub-second part is not
// zero (the shortest of the three that holds it exactly), then "+00:00".
std::string format_rfc3339_utc(Clock::System time);

}  // namespace brix
