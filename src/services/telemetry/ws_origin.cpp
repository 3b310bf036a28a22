/*
 * Decides whether a WebSocket upgrade may go ahead by comparing its Origin with its Host. The
 * origin is checked for form first, then the host, then the two are matched, and the list of
 * allowed origins is asked last. An empty result means the upgrade passes.
 */
#include "services/telemetry/ws_origin.hpp"

#include <algorithm>
#include <cstdint>

#include "http/cors.hpp"
#include "http/origin.hpp"

namespace brix::telemetry {
namespace {

// Visible ASCII, space and tab: what a header value may hold here.
bool plain_header_value(std::string_view value) {
    // Bytes above 126 fail whether char is signed or not, since signed ones are negative.
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

}  // namespace

std::optional<std::string_view> origin_refusal(std::optional<std::string_view> origin,
                                               std::optional<std::string_view> host, UpgradeCredential credential) {
    if (!origin) return std::nullopt;
    constexpr std::string_view kInvalidOrigin = "Invalid WebSocket origin";
    if (!plain_header_value(*origin)) return kInvalidOrigin;
    const auto parts = http::split_origin(*origin);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return kInvalidOrigin;

    if (!host || !plain_header_value(*host)) return "Invalid WebSocket host";
    const auto request_authority = http::split_authority(*host);
    if (!request_authority) return "Invalid WebSocket host";
    // Taken from the origin's scheme, because a Host header carries none.
    const std::uint16_t default_port = parts->scheme == "http" ? 80 : 443;
    if (http::same_authority(parts->authority, *request_authority, default_port)) return std::nullopt;
    // An ambient credential never reaches the cross-origin list, as the first condition already
    // fails.
    if (credential == UpgradeCredential::kHeld && http::cors_origin_allowed(*origin)) return std::nullopt;
    return "WebSocket origin not allowed";
}

}  // namespace brix::telemetry
