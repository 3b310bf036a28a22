// Adds the browser-hardening headers to every answer that does not set them itself.
// Read-only after building; used from every pool thread at once.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.hpp"

namespace brix::http {

class SecurityHeaders {
public:
    // map_tile_sources: blank-separated sources the web interface's maps load images from.
    explicit SecurityHeaders(std::string_view map_tile_sources);

    Response operator()(Request& request, const Handler& next) const;

    const std::string& content_security_policy() const { return csp_; }

private:
    std::string csp_;
};

}  // namespace brix::http
