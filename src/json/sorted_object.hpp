// Free-form JSON answers list their members in ascending byte order of the names. Every such
// object is built here, so no answer depends on the order its code happened to add members.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace brix::json {

using Member = std::pair<std::string, boost::json::value>;

// The members sorted by name; nested free-form objects are built with this too.
boost::json::object sorted_object(std::vector<Member> members);

}  // namespace brix::json
