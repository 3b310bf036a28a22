// JSON written for people as well as programs (the recording sidecar): two-space indentation,
// one member or element a line, the members of every object in ascending byte order of their
// names, no line feed after the last brace.
#pragma once

#include <string>

#include <boost/json/value.hpp>

namespace brix::json {

std::string pretty_sorted(const boost::json::value& value);

}  // namespace brix::json
