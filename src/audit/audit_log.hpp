// The audit log: one row in audit_log per security or administration action (who, what, to
// what, from where, when). Written on the caller's thread on the shared connection; a failed
// write is only a process-log warning, never the caller's failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "clock/clock.hpp"
#include "db/database.hpp"

namespace brix::audit {

inline constexpr std::size_t kMaxTargetBytes = 512;

// actor is the user name at the time; action a dotted name such as "auth.login"; a target
// longer than kMaxTargetBytes is cut on a character boundary.
void record(Database& database, std::string_view actor, std::string_view action, std::optional<std::string_view> target,
            std::optional<std::string_view> ip, const Clock& clock = system_clock());

}  // namespace brix::audit
