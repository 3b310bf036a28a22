// Origins and Host headers taken apart, for the checks that a browser's request comes from the
// page it claims: scheme, host and port, compared as browsers compare origins. Views into the
// header values, never copies, so a check costs no allocation. Pure functions; any thread.
//
// Split here rather than by Boost.URL's authority grammar, which is RFC 3986's and not a
// browser's: it takes a user part ("user@host", which no browser puts in an Origin, and which
// must not pass as the device's own host), percent-encoded names and ports of any length, and
// refuses the white space a Host header may carry around its value, so each check would need its
// own corrections on top of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brix::http {

// "host", "host:port" or "[v6]:port". A bracketed IPv6 literal comes without its brackets; the
// port is empty when none is written.
struct Authority {
    std::string_view host;
    std::string_view port;
};

// The parts of an authority, white space trimmed. Nothing for an empty host name, a '[' without
// ']', or a port that is not a number from 0 to 65535; "[]" gives an empty host, which names no
// device (middleware::DeviceHosts).
std::optional<Authority> split_authority(std::string_view authority);

// "scheme://authority", with whatever path, query or fragment follows (a Referer is a whole URL).
struct OriginParts {
    std::string_view scheme;
    Authority authority;
};

// Nothing when the text has no "://" or its authority does not split.
std::optional<OriginParts> split_origin(std::string_view origin);

// Host names equal without regard to ASCII case, and ports equal, an empty one standing for the
// scheme's default port.
bool same_authority(const Authority& a, const Authority& b, std::uint16_t default_port);

// Whether the origin (or a URL, such as a Referer) is the server's own: "http://" followed by
// the request's Host header, the port 80 when none is written. The server speaks plain HTTP, so
// no https origin is its own.
bool is_own_origin(std::string_view origin, std::string_view host_header);

}  // namespace brix::http
