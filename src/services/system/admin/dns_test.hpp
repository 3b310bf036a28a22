// Resolving one host name with `host`, timed. Stateless; any thread (blocking).
#pragma once

#include <chrono>
#include <string_view>

#include <boost/json/object.hpp>

#include "clock/clock.hpp"

namespace brix::system {

// Beyond host's own 2 s per answer.
inline constexpr std::chrono::seconds kHostTimeLimit{15};

// {"elapsed_ms", "error" (only on failure), "host", "resolved"}; the time is the steady clock's
// from just before host starts until it has ended.
boost::json::object dns_test(std::string_view host, const Clock& clock);

}  // namespace brix::system
