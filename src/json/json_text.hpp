// JSON documents as the API writes them: compact, members in the order the object holds them,
// and floating-point numbers in their shortest round-trip form with a fraction on whole values
// ("12.300000190734863", "1.0", "1e16"), not the exponent form Boost.JSON's serializer uses for
// every double ("1.23E1"). Values that are not finite are written null.
#pragma once

#include <string>

#include <boost/json/value.hpp>

namespace brix::json {

std::string to_text(const boost::json::value& value);

}  // namespace brix::json
