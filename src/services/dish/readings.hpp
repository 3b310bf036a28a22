// How the dish's readings are written into its documents: a 32-bit reading is widened exactly to
// 64 bits (0.1f is written 0.10000000149011612), a 64-bit one is written unchanged, and one that
// is not finite is written null. Derived readings are computed in their source's precision first.
#pragma once

#include <cmath>
#include <string_view>

#include <boost/json/value.hpp>

namespace brix::starlink {

inline boost::json::value reading(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

inline boost::json::value reading(float value) {
    return reading(static_cast<double>(value));
}

// A text member (a std::string does not convert to a JSON value implicitly).
inline boost::json::value text(std::string_view value) {
    return boost::json::string_view(value.data(), value.size());
}

}  // namespace brix::starlink
