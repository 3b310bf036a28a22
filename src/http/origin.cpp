/*
 * Decides whether an Origin or Referer names this server by cutting both it and the Host header
 * into views and comparing the pieces. is_own_origin splits the URL with split_origin, which
 * leaves host and port to split_authority, then gives both authorities to same_authority. The
 * results point into the caller's text, which must outlive them.
 */
#include "http/origin.hpp"

#include "http/headers.hpp"
#include "text/strings.hpp"

namespace brix::http {
namespace {

constexpr std::uint16_t kHttpPort = 80;

// The port number, the default for an empty text; nothing for anything but up to five digits
// making at most 65535.
std::optional<std::uint32_t> port_number(std::string_view port, std::uint16_t default_port) {
    if (port.empty()) return default_port;
    // Five digits make at most 99999, so value cannot overflow; 65536 passes here and is caught by
    // the range check below.
    if (port.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Authority> split_authority(std::string_view authority) {
    const auto text = text::trim_ascii(authority);
    if (text.empty()) return std::nullopt;
    Authority parts;
    std::string_view after_host;
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:8080" close is 4, giving the host ::1 and leaving :8080 for the port check.
        parts.host = text.substr(1, close - 1);
        after_host = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        parts.host = text.substr(0, colon);
        if (parts.host.empty()) return std::nullopt;
        // IPv6 text without brackets fails further down: fe80::1 leaves the port text :1, which is
        // not a number.
        after_host = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    }
    if (!after_host.empty()) {
        if (after_host.front() != ':') return std::nullopt;
        parts.port = after_host.substr(1);
        if (!port_number(parts.port, kHttpPort)) return std::nullopt;
    }
    return parts;
}

std::optional<OriginParts> split_origin(std::string_view origin) {
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    auto rest = origin.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const auto authority = split_authority(rest);
    if (!authority) return std::nullopt;
    return OriginParts{origin.substr(0, scheme_end), *authority};
}

bool same_authority(const Authority& a, const Authority& b, std::uint16_t default_port) {
    // Ports compare as numbers, so with a default of 80 an empty port, 80 and 080 are all equal.
    return equal_ignoring_case(a.host, b.host) &&
           port_number(a.port, default_port) == port_number(b.port, default_port);
}

bool is_own_origin(std::string_view origin, std::string_view host_header) {
    const auto parts = split_origin(origin);
    if (!parts || parts->scheme != "http") return false;
    const auto own = split_authority(host_header);
    return own && same_authority(parts->authority, *own, kHttpPort);
}

}  // namespace brix::http
