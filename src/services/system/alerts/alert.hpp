// One alert as the alerts route answers it and the history remembers it: a JSON object with
// "code", "message", optional "params" and "severity", members in byte order. Every value in
// "params" is text except where a rule says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "json/sorted_object.hpp"

namespace brix::system {

inline constexpr std::string_view kCritical = "critical";
inline constexpr std::string_view kWarn = "warn";
// Free space shows in whole MiB, written "MB".
inline constexpr std::uint64_t kMiB = 1024 * 1024;

// A number as a param shows it: decimal text.
boost::json::string decimal_param(std::uint64_t value);

// No params writes no "params" member at all.
boost::json::value make_alert(std::string_view code, std::string_view severity, std::string message,
                              std::optional<std::vector<json::Member>> params);

}  // namespace brix::system
