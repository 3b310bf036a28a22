/*
 * Checks an endpoint's text fields before they are stored, returning the first failure's message
 * or nothing. A host goes through three stages: permitted characters, then brackets and letter
 * case removed, then the address tests from the most exact reading to the loosest. A host name
 * that is not an address can pass here, since what it resolves to is unknown at this point.
 */
#include "services/telemetry/endpoints/endpoint_rules.hpp"

#include <algorithm>
#include <array>

#include <arpa/inet.h>

#include <fmt/format.h>

#include "services/telemetry/endpoints/endpoint_address.hpp"
#include "text/ip_address.hpp"
#include "text/strings.hpp"

namespace brix::telemetry {
namespace {

constexpr std::size_t kMaxNameCharacters = 100;
constexpr std::size_t kMaxHostCharacters = 255;

// The code points of valid UTF-8 text, one at a time.
class CodePoints {
public:
    explicit CodePoints(std::string_view text) : text_(text) {}

    std::optional<char32_t> next() {
        if (at_ >= text_.size()) return std::nullopt;
        const auto lead = static_cast<unsigned char>(text_[at_]);
        // The lead byte gives the sequence length. This relies on valid UTF-8; a stray
        // continuation byte would be read as a two-byte lead.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead's payload bits: 0x0F for three bytes. E2 80 A8 gives 2, then
        // 0x80, then 0x2028, the line separator.
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length && at_ + i < text_.size(); ++i)
            value = (value << 6) | (static_cast<unsigned char>(text_[at_ + i]) & 0x3F);
        at_ += length;
        return value;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Counts the bytes that are not UTF-8 continuations (10xxxxxx), so é, stored as C3 A9, is one
// character.
std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Takes a decoded code point, not a byte: À is stored as C3 80, and its second byte alone would
// look like a control character in 0x7F to 0x9F.
bool forbidden_in_name(char32_t c) {
    constexpr std::array<char32_t, 8> kMarks{U'"', U'&', U'\'', U'<', U'>', U'`', U'\u2028', U'\u2029'};
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || std::ranges::find(kMarks, c) != kMarks.end();
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True for empty text, so callers check the length first.
bool only(std::string_view text, std::string_view marks) {
    return std::ranges::all_of(text, [&](char c) { return is_ascii_alnum(c) || marks.find(c) != marks.npos; });
}

// Turns [::1] into ::1. The result points into the caller's text and must not outlive it.
std::string_view unbracketed(std::string_view host) {
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    return host;
}

// localhost and its subdomains, as a resolver reads them (a trailing dot is the root).
bool names_localhost(std::string_view h) {
    while (h.ends_with('.')) h.remove_suffix(1);
    // The dot in the suffix matters: gcs.localhost matches, mylocalhost does not.
    return h == "localhost" || h.ends_with(".localhost");
}

// Expects lower case without brackets. The ::ffff:127. prefix covers mapped loopback addresses
// beyond the listed one, such as ::ffff:127.0.0.53.
bool loopback_or_unspecified_text(std::string_view h) {
    constexpr std::array<std::string_view, 6> kNames{"localhost", "127.0.0.1", "::1",
                                                     "::",        "0.0.0.0",   "::ffff:127.0.0.1"};
    return std::ranges::find(kNames, h) != kNames.end() || h.starts_with("::ffff:127.") || names_localhost(h);
}

// Nothing means either an allowed IPv4 address or text that is not IPv4 at all, such as a host
// name. The address is turned to host byte order for the range lookup.
std::optional<std::string> refused_ipv4_text(std::string_view h) {
    const auto address = parse_host_address(h);
    if (!address || address->ss_family != AF_INET) return std::nullopt;
    const auto range = forbidden_ipv4_range(ntohl(reinterpret_cast<const sockaddr_in&>(*address).sin_addr.s_addr));
    if (!range) return std::nullopt;
    return fmt::format("host is in forbidden range: {}", *range);
}

}  // namespace

std::optional<std::string> validate_endpoint_name(std::string_view name) {
    const auto characters = character_count(name);
    if (characters < 1 || characters > kMaxNameCharacters) return "name must be 1-100 characters";
    CodePoints points(name);
    while (const auto c = points.next()) {
        if (forbidden_in_name(*c)) {
            return R"(name contains forbidden characters (control chars, <, >, ", ', &, `, line/paragraph separators))";
        }
    }
    return std::nullopt;
}

std::optional<std::string> validate_endpoint_host(std::string_view host) {
    const auto characters = character_count(host);
    if (characters < 1 || characters > kMaxHostCharacters) return "host must be 1-255 characters";
    // Colons are accepted in the bracketed form alone, so a bare ::1 gets the message that
    // explains brackets.
    if (host.starts_with('[') && host.contains(']')) {
        if (!only(host, "-.:[]")) return "host contains invalid characters";
    } else if (!only(host, "-.")) {
        return "host contains invalid characters (use [bracket] notation for IPv6 addresses)";
    }
    const auto h = text::ascii_lower(unbracketed(host));
    if (loopback_or_unspecified_text(h)) return std::string(kLoopbackOrUnspecified);
    // An IPv6 address in any spelling: ::1 written out, a v4-mapped address in hexadecimal.
    if (const auto v6 = parse_host_address(h); v6 && v6->ss_family == AF_INET6) {
        // A valid IPv6 address is settled here, and the IPv4 tests below do not see it.
        if (auto refused = refused_address(*v6)) return std::move(refused->message);
        return std::nullopt;
    }
    // A plain dotted address is also settled here, with the exact range named in the message.
    if (const auto dotted = text::IpAddress::parse(h); dotted && dotted->is_v4()) return refused_ipv4_text(h);
    constexpr std::array<std::string_view, 6> kPrefixes{"0.",       "127.",        "169.254.",
                                                        "192.0.2.", "198.51.100.", "203.0.113."};
    // Catches text that starts like a forbidden address without being one in dotted form:
    // 127.example is refused.
    if (std::ranges::any_of(kPrefixes, [&](std::string_view prefix) { return h.starts_with(prefix); })) {
        return "host is in a forbidden range (loopback/link-local/TEST-NET)";
    }
    // The other spellings the resolver reads as IPv4 (2130706433, 0x7f.1, 017700000001).
    return refused_ipv4_text(h);
}

std::optional<std::string> endpoint_rule_failure(const TelemetryEndpoint& endpoint) {
    if (auto failed = validate_endpoint_name(endpoint.name)) return failed;
    if (auto failed = validate_endpoint_host(endpoint.host)) return failed;
    // The field can hold values outside the port range, so 0 and 70000 both fail here.
    if (endpoint.port < 1 || endpoint.port > 65535) return "port must be between 1 and 65535";
    // The match is exact: "UDP" is refused, though the reachability test would take it.
    if (endpoint.protocol != "udp" && endpoint.protocol != "tcp") return "protocol must be 'udp' or 'tcp'";
    return std::nullopt;
}

}  // namespace brix::telemetry
