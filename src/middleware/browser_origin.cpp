/*
 * Works out from the headers which page a browser sent a request for and whether that page is
 * foreign to this server. Both page checks share one test: an origin is own if it matches the
 * request's Host or, failing that, a configured device origin. One check falls back to the
 * Referer, the other reads Origin alone.
 */
#include "middleware/browser_origin.hpp"

#include "http/headers.hpp"
#include "http/origin.hpp"
#include "middleware/device_origins.hpp"

namespace brix::middleware {
namespace {

bool is_safe_method(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// Whether the list of tokens (an Upgrade header) names websocket, in any ASCII case.
bool names_websocket(std::string_view tokens) {
    constexpr std::string_view kWebSocket = "websocket";
    // Adding on the left avoids the unsigned wrap-around a subtraction would give for a value
    // under nine characters.
    for (std::size_t at = 0; at + kWebSocket.size() <= tokens.size(); ++at) {
        if (http::equal_ignoring_case(tokens.substr(at, kWebSocket.size()), kWebSocket)) return true;
    }
    return false;
}

bool is_other_than_own(std::string_view origin, const http::Headers& headers) {
    const auto host = headers.get("Host");
    if (host && http::is_own_origin(origin, *host)) return false;
    return !DeviceOrigins::from_env().contains(origin);
}

}  // namespace

bool acts_for_the_user(const http::Request& request) {
    if (!is_safe_method(request.method)) return true;
    const auto upgrade = request.headers.get("Upgrade");
    return upgrade && names_websocket(*upgrade);
}

std::optional<std::string_view> sending_page(const http::Request& request) {
    if (const auto origin = request.headers.get("Origin")) return origin;
    auto referer = request.headers.get("Referer");
    if (!referer) return std::nullopt;
    const auto scheme_end = referer->find("://");
    if (scheme_end == std::string_view::npos) return referer;
    return referer->substr(0, referer->find_first_of("/?#", scheme_end + 3));
}

bool names_other_page(const http::Request& request) {
    const auto page = sending_page(request);
    return page && is_other_than_own(*page, request.headers);
}

bool has_other_origin(const http::Request& request) {
    const auto origin = request.headers.get("Origin");
    return origin && is_other_than_own(*origin, request.headers);
}

}  // namespace brix::middleware
