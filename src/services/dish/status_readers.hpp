// Readers of a dish status document that tolerate any shape: the advisories and the system
// alerts read the cached document through them. Pure; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace brix::starlink {

// The string elements of the value when it is an array, in order; otherwise none.
std::vector<std::string> string_list(const boost::json::value* value);

// For each item that is an object whose "severity" is the string "critical": its "title" when
// that is a string, else its "code" when that is a string; other items are skipped.
std::vector<std::string> critical_recommendations(const boost::json::array& items);

}  // namespace brix::starlink
