// A text or object that may be missing, as JSON: the value, or null.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace brix::json {

inline boost::json::value nullable(const std::optional<std::string>& text) {
    return text ? boost::json::value(*text) : boost::json::value(nullptr);
}

inline boost::json::value nullable(std::optional<boost::json::object> object) {
    return object ? boost::json::value(std::move(*object)) : boost::json::value(nullptr);
}

}  // namespace brix::json
