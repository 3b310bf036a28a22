// The default gateway as `ip route show default` names it. Stateless; any thread (blocking).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brix::system {

inline constexpr std::chrono::seconds kIpTimeLimit{10};

// The word after "via" in the first line of the output; nothing when that line has no "via"
// with a word after it (a point-to-point route such as "default dev ppp0 scope link").
std::optional<std::string> gateway_from_routes(std::string_view output);

// Nothing when ip cannot run or runs past its limit, or there is no routed default.
std::optional<std::string> default_gateway();

}  // namespace brix::system
