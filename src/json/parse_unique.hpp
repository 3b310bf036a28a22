// JSON parsing that refuses an object naming one member twice. The plain Boost.JSON parser keeps
// the last of repeated members, which would let a forged or confused document pass one reader
// and mean something else to another.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

namespace brix::json {

// The document, or nothing when it is not one standard JSON text (UTF-8, nothing after it) or
// any object in it, at any depth, repeats a member name.
std::optional<boost::json::value> parse_unique(std::string_view text);

}  // namespace brix::json
