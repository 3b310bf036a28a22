/*
 * Wraps the next handler with cross-origin rules. An OPTIONS request naming a valid method token
 * is a preflight and is answered here, with 400 and a reason or with the permitted methods and
 * headers; the handler never sees it. Other requests reach the handler, and its response gets the
 * headers afterwards. Both paths share cors_origin_allowed, so a preflight and the request that
 * follows it judge an origin alike.
 */
#include "http/cors.hpp"

#include <algorithm>
#include <array>

#include "text/strings.hpp"

namespace brix::http {

namespace {

constexpr std::array<std::string_view, 4> kAllowedMethods = {"GET", "POST", "PUT", "DELETE"};
// Must stay in lower case, because requested names are lowered before they are looked up here.
constexpr std::array<std::string_view, 3> kAllowedHeaders = {"authorization", "content-type", "accept"};
constexpr std::string_view kVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

bool is_token_char(char c) {
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSpecials.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // all_of is true for empty text, so emptiness has to be ruled out separately.
    return !text.empty() && std::ranges::all_of(text, is_token_char);
}

Response refuse(std::string text) {
    Response response(400);
    response.body() = std::move(text);
    return response;
}

void add_vary(Response& response) {
    auto& headers = response.headers();
    // A Vary value set by the handler is kept and extended, since set alone would lose what else
    // the answer depends on.
    if (auto existing = headers.get("Vary"))
        headers.set("Vary", std::string(*existing) + ", " + std::string(kVary));
    else
        headers.set("Vary", kVary);
}

std::string joined(auto const& names) {
    std::string out;
    for (std::string_view name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// Why a preflight is refused, or nothing when it passes.
std::optional<std::string> preflight_refusal(const Request& request, std::string_view method) {
    const auto origin = request.headers.get("Origin");
    if (!origin) return "Request header `Origin` is required but was not provided";
    if (!cors_origin_allowed(*origin)) return "Origin is not allowed to make this request";
    if (std::ranges::find(kAllowedMethods, method) == kAllowedMethods.end()) return "Requested method is not allowed";
    if (auto list = request.headers.get("Access-Control-Request-Headers")) {
        // A disallowed name is only remembered, so that the whole list is still checked for form:
        // "x-foo, b@d" is reported as an invalid value, not as a header that is not allowed.
        bool any_refused = false;
        std::string_view rest = *list;
        while (true) {
            const auto comma = rest.find(',');
            const auto name = text::ascii_lower(text::trim_ascii(rest.substr(0, comma)));
            // An empty entry is no token, so a trailing comma as in "accept," makes the whole list
            // invalid.
            if (!is_token(name)) return "Request header `Access-Control-Request-Headers` has an invalid value";
            any_refused = any_refused || std::ranges::find(kAllowedHeaders, name) == kAllowedHeaders.end();
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (any_refused) return "One or more request headers are not allowed";
    }
    return std::nullopt;
}

}  // namespace

bool cors_origin_allowed(std::string_view origin) {
    if (!std::ranges::all_of(origin, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); })) return false;
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos) return false;
    auto host = origin.substr(scheme_end + 3);
    host = host.substr(0, host.find(':'));
    host = host.substr(0, host.find('/'));
    return host == "zub.local" || host == "raspberrypi.local";
}

Response Cors::operator()(Request& request, const Handler& next) const {
    const auto requested_method = request.headers.get("Access-Control-Request-Method");
    if (request.method == "OPTIONS" && requested_method && is_token(*requested_method)) {
        if (auto refusal = preflight_refusal(request, *requested_method)) return refuse(std::move(*refusal));
        Response response(200);
        auto& headers = response.headers();
        // Origin is known to be present: preflight_refusal gives a refusal when it is missing.
        headers.set("Access-Control-Allow-Origin", *request.headers.get("Origin"));
        headers.set("Access-Control-Allow-Methods", joined(kAllowedMethods));
        headers.set("Access-Control-Allow-Headers", joined(kAllowedHeaders));
        headers.set("Access-Control-Max-Age", "3600");
        add_vary(response);
        return response;
    }

    const auto origin = request.headers.get("Origin");
    // Copied before the handler runs, as the handler receives the request by mutable reference.
    const std::optional<std::string> allowed_origin =
        origin && cors_origin_allowed(*origin) ? std::optional<std::string>(*origin) : std::nullopt;
    Response response = next(request);
    auto& headers = response.headers();
    // A foreign origin does not stop the request; its answer merely lacks this header, and the
    // browser then withholds it from the page.
    if (allowed_origin) headers.set("Access-Control-Allow-Origin", *allowed_origin);
    headers.set("Access-Control-Expose-Headers", "x-password-change-required");
    add_vary(response);
    return response;
}

}  // namespace brix::http
