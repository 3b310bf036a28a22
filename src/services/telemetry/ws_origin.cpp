#include "services/telemetry/ws_origin.hpp"

#include <algorithm>

#include "text/strings.hpp"

namespace brix::telemetry {
namespace {

// Visible ASCII, space and tab: what a header value may hold here.
bool plain_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

bool same_host(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

}  // namespace

std::optional<std::string_view> host_without_port(std::string_view authority) {
    const auto text = text::trim_ascii(authority);
    if (text.empty()) return std::nullopt;
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        return text.substr(1, close - 1);
    }
    const auto host = text.substr(0, text.find(':'));
    if (host.empty()) return std::nullopt;
    return host;
}

std::optional<std::string_view> origin_refusal(std::optional<std::string_view> origin,
                                               std::optional<std::string_view> host) {
    if (!origin) return std::nullopt;
    constexpr std::string_view kInvalidOrigin = "Invalid WebSocket origin";
    if (!plain_header_value(*origin) || origin->size() < 7) return kInvalidOrigin;
    std::string_view rest;
    if (origin->starts_with("http://"))
        rest = origin->substr(7);
    else if (origin->starts_with("https://"))
        rest = origin->substr(8);
    else
        return kInvalidOrigin;
    const auto origin_host = host_without_port(rest.substr(0, rest.find('/')));
    if (!origin_host) return kInvalidOrigin;

    if (!host || !plain_header_value(*host)) return "Invalid WebSocket host";
    const auto request_host = host_without_port(*host);
    if (!request_host) return "Invalid WebSocket host";
    if (!same_host(*origin_host, *request_host)) return "WebSocket origin not allowed";
    return std::nullopt;
}

}  // namespace brix::telemetry
