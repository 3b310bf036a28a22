// A text that may be missing, as JSON: the string, or null.
#pragma once

#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace brix::json {

inline boost::json::value nullable(const std::optional<std::string>& text) {
    return text ? boost::json::value(*text) : boost::json::value(nullptr);
}

}  // namespace brix::json
