/*
 * Pulls the candidate credentials out of a request without verifying them. The cookie and query
 * lookups share one splitter, which hands each piece to a callback and stops at the first one
 * accepted. Tokens come back as views, not copies, so they must not outlive the request's text.
 */
#include "middleware/credentials.hpp"

#include "auth/session_cookie.hpp"
#include "text/strings.hpp"

namespace brix::middleware {
namespace {

bool visible_ascii_or_blank(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

// Splits `text` at `separator`, calling `visit` with each piece until it answers something.
template <typename Visit>
std::optional<std::string_view> first_of_pieces(std::string_view text, char separator, Visit visit) {
    while (true) {
        const auto end = text.find(separator);
        if (auto found = visit(text.substr(0, end))) return found;
        // This must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be
        // removed and the loop would never end.
        if (end == std::string_view::npos) return std::nullopt;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::optional<std::string_view> bearer_token(const http::Headers& headers) {
    constexpr std::string_view kPrefix = "Bearer ";
    const auto value = headers.get("Authorization");
    // The prefix is matched with exact case. A bare "Bearer " gives an empty token rather than
    // nullopt, so the gate still judges it as a session token and tries no other credential.
    if (!value || !visible_ascii_or_blank(*value) || !value->starts_with(kPrefix)) return std::nullopt;
    return value->substr(kPrefix.size());
}

std::optional<std::string_view> session_cookie(const http::Request& request) {
    for (const auto& [name, value] : request.headers.fields()) {
        if (!http::equal_ignoring_case(name, "Cookie")) continue;
        auto found = first_of_pieces(value, ';', [](std::string_view pair) -> std::optional<std::string_view> {
            // Only the first "=" divides the pair, so a value such as "ab==" keeps its padding.
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos) return std::nullopt;
            if (text::trim_ascii(pair.substr(0, equals)) != auth::kSessionCookieName) return std::nullopt;
            return text::trim_ascii(pair.substr(equals + 1));
        });
        // A Cookie field without the session cookie doesn't end the search; the next Cookie field
        // is tried.
        if (found) return found;
    }
    return std::nullopt;
}

std::optional<std::string_view> query_param(const http::Request& request) {
    return first_of_pieces(request.query, '&', [](std::string_view piece) -> std::optional<std::string_view> {
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos || piece.substr(0, equals) != "stream_token") return std::nullopt;
        const auto value = piece.substr(equals + 1);
        // An empty value counts as absent and the search goes on: "stream_token=&stream_token=abc"
        // gives "abc".
        if (value.empty()) return std::nullopt;
        return value;
    });
}

bool trusted_peer(const http::Request& request, const TrustedNetworks& networks) {
    return networks.contains(request.peer);
}

}  // namespace brix::middleware
