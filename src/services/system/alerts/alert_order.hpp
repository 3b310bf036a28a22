// How the alerts route turns the list its rules built into its answer: one alert per code, the
// first built winning, then critical before warn before info, each group by code.
// Pure; any thread.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace brix::system {

// 0 for "critical", 1 for "warn", 2 for "info", 3 for anything else (also for a value that is
// not an object or has no string severity).
int severity_rank(const boost::json::value& alert);

// Drops every alert whose non-empty string code an earlier one already had; elements without
// such a code all stay.
boost::json::array without_repeated_codes(boost::json::array alerts);

// Stable: by rank, then by code compared as bytes (no string code counts as the empty text).
void order_alerts(boost::json::array& alerts);

}  // namespace brix::system
