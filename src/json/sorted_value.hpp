// Re-writing a JSON value that came from outside (a helper's output) so that every object in
// it, at every depth, lists its members in ascending byte order, like the answers built here.
#pragma once

#include <boost/json/value.hpp>

namespace brix::json {

boost::json::value sorted_value(const boost::json::value& value);

}  // namespace brix::json
