// The cross-origin layer: answers preflights itself and marks the answers of allowed origins.
// Only the device's own host names may read answers across origins. Read-only after building;
// used from every pool thread at once.
#pragma once

#include <string_view>

#include "http/handler.hpp"

namespace brix::http {

// True when a page of that origin may read the answers. Only the host matters: scheme and port
// are not looked at.
bool cors_origin_allowed(std::string_view origin);

class Cors {
public:
    Response operator()(Request& request, const Handler& next) const;
};

}  // namespace brix::http
