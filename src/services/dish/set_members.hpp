// Adding members to a finished free-form object of the dish documents while keeping its members
// in ascending byte order of their names.
#pragma once

#include <vector>

#include <boost/json/object.hpp>

#include "json/sorted_object.hpp"

namespace brix::starlink {

// Sets the members, replacing any of the same name, and re-sorts the object.
void set_members(boost::json::object& object, std::vector<json::Member> members);

}  // namespace brix::starlink
