/*
 * Assembles the content security policy once, then wraps the next handler and fills in the
 * hardening headers its answer lacks. The policy text is fixed after construction, so calls share
 * it without a lock.
 */
#include "http/security_headers.hpp"

#include <array>
#include <utility>

namespace brix::http {

// Ends inside img-src, left open so that the tile sources join that directive; the text appended
// after the loop starts with the ";" that closes it.
SecurityHeaders::SecurityHeaders(std::string_view map_tile_sources)
    : csp_("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:") {
    constexpr std::string_view kBlanks = " \t";
    // Runs of blanks collapse: "a \t b" adds " a b". The last source has no blank after it, so
    // substr takes the rest and the loop ends.
    while (true) {
        const auto start = map_tile_sources.find_first_not_of(kBlanks);
        if (start == std::string_view::npos) break;
        map_tile_sources.remove_prefix(start);
        const auto end = map_tile_sources.find_first_of(kBlanks);
        csp_ += ' ';
        csp_ += map_tile_sources.substr(0, end);
        if (end == std::string_view::npos) break;
        map_tile_sources.remove_prefix(end);
    }
    csp_ += "; media-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'; base-uri 'self'; form-action 'self'";
}

Response SecurityHeaders::operator()(Request& request, const Handler& next) const {
    Response response = next(request);
    const std::array<std::pair<std::string_view, std::string_view>, 5> headers = {{
        {"Content-Security-Policy", csp_},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "strict-origin-when-cross-origin"},
        {"Strict-Transport-Security", "max-age=31536000; includeSubDomains"},
    }};
    // Checked after the handler has run, so its own value stands and no header goes out twice.
    for (const auto& [name, value] : headers)
        if (!response.headers().has(name)) response.headers().add(name, value);
    return response;
}

}  // namespace brix::http
