// How the origin fuzzer reads its input, shared with the replay of its corpus: the text up to the
// first line feed is an Origin (or a Referer), the rest a Host header. Both are split and
// compared as the browser checks do. The splits must hand back views into the text they were
// given, a port of digits up to 65535, a host without a colon unless it was bracketed; an
// authority must equal itself; and a Host that splits must make "http://" followed by it the
// server's own origin.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "http/origin.hpp"

namespace brix::fuzz {

inline bool within(std::string_view part, std::string_view text) {
    return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

// False when a split broke its contract.
inline bool authority_holds(const http::Authority& parts, std::string_view text) {
    if (!within(parts.host, text) || !within(parts.port, text)) return false;
    if (parts.port.size() > 5) return false;
    std::uint32_t port = 0;
    for (const char c : parts.port) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    const bool bracketed = parts.host.data() > text.data() && parts.host.data()[-1] == '[';
    return port <= 65535 && (bracketed || (!parts.host.empty() && parts.host.find(':') == std::string_view::npos)) &&
           http::same_authority(parts, parts, 80);
}

// False when a split or a comparison broke its contract.
inline bool check_origin(std::span<const std::uint8_t> input) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    const auto newline = text.find('\n');
    const auto origin = text.substr(0, newline);
    const auto host = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

    if (const auto parts = http::split_origin(origin)) {
        if (!within(parts->scheme, origin) || parts->scheme != origin.substr(0, origin.find("://")) ||
            !authority_holds(parts->authority, origin))
            return false;
    }
    const auto own = http::split_authority(host);
    if (own && !authority_holds(*own, host)) return false;
    const bool is_own = http::is_own_origin(origin, host);
    if (is_own && (!own || !origin.starts_with("http://"))) return false;
    if (own && host.find_first_of("/?#") == std::string_view::npos &&
        !http::is_own_origin("http://" + std::string(host), host))
        return false;
    return true;
}

}  // namespace brix::fuzz
