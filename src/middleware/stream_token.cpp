#include "middleware/stream_token.hpp"

#include <algorithm>
#include <span>

#include "config/env.hpp"
#include "logger/process_log.hpp"
#include "text/hex.hpp"
#include "text/strings.hpp"

namespace brix::middleware {
namespace {

constexpr std::uint64_t kDefaultTtlSecs = 300;
constexpr std::uint64_t kMinTtlSecs = 60;
constexpr std::uint64_t kMaxTtlSecs = 3600;

std::string_view scope_prefix(StreamScope scope) {
    return scope == StreamScope::kMavlink ? "telemetry-mavlink-ws:" : "hls:";
}

}  // namespace

crypto::HmacSha256 stream_token_signature(const JwtSecret& secret, std::string_view subject, std::uint64_t expiry,
                                          std::int64_t token_version, StreamScope scope) {
    std::string message(scope_prefix(scope));
    message += subject;
    message += ':';
    message += std::to_string(expiry);
    message += ':';
    message += std::to_string(token_version);
    return crypto::hmac_sha256(secret.bytes(), message);
}

std::string mint_stream_token(const JwtSecret& secret, std::string_view subject, std::int64_t token_version,
                              StreamScope scope, const Clock& clock) {
    const auto expiry = unix_seconds(clock.system_now()) + stream_token_ttl();
    const auto signature = stream_token_signature(secret, subject, expiry, token_version, scope);
    std::string token(subject);
    token += '.';
    token += std::to_string(expiry);
    token += '.';
    token += text::hex_lower(signature);
    return token;
}

std::expected<std::string, std::string> verify_stream_token(const JwtSecret& secret, std::string_view token,
                                                            StreamScope scope, const StreamTokenLookup& lookup,
                                                            const Clock& clock) {
    const auto first_dot = token.find('.');
    const auto second_dot = first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) return std::unexpected("bad format");
    const auto subject = token.substr(0, first_dot);
    const auto expiry_text = token.substr(first_dot + 1, second_dot - first_dot - 1);
    const auto signature_text = token.substr(second_dot + 1);  // keeps any further dots

    if (subject.empty()) return std::unexpected("empty sub");
    if (subject.size() > kMaxStreamTokenSubjectBytes) return std::unexpected("sub too long");
    const auto expiry = text::parse_unsigned(expiry_text);
    if (!expiry) return std::unexpected("bad exp");
    const auto now = unix_seconds(clock.system_now());
    if (*expiry < now) return std::unexpected("expired");
    if (*expiry > now + kMaxStreamTokenAheadSecs) return std::unexpected("exp too far in the future");
    const auto signature = text::hex_decode(signature_text);
    if (!signature) return std::unexpected("bad hex");

    const auto current = lookup(subject);
    // A vanished subject is still checked against a signature, so it costs what a forgery costs.
    const auto expected = stream_token_signature(secret, subject, *expiry, current ? current->token_version : 0, scope);
    const std::span<const unsigned char> presented(reinterpret_cast<const unsigned char*>(signature->data()),
                                                   signature->size());
    const bool signed_by_us = crypto::equal_constant_time(presented, expected);
    if (!current || !signed_by_us) return std::unexpected("bad signature");
    // Only an admin may send frames to the flight controller.
    if (scope == StreamScope::kMavlink && current->role != "admin") return std::unexpected("bad signature");
    return std::string(subject);
}

std::uint64_t stream_token_ttl() {
    static const std::uint64_t ttl = [] {
        const auto value = config::env_utf8("ZUB_STREAM_TOKEN_TTL_SECS");
        return stream_token_ttl_from(value ? std::optional<std::string_view>(*value) : std::nullopt);
    }();
    return ttl;
}

std::uint64_t stream_token_ttl_from(std::optional<std::string_view> value) {
    if (!value) return kDefaultTtlSecs;
    const auto trimmed = text::trim(*value);
    if (trimmed.empty()) return kDefaultTtlSecs;
    const auto parsed = text::parse_unsigned(trimmed);
    if (!parsed) {
        static const auto logger = log::target("brix_server::middleware");
        logger->warn("ZUB_STREAM_TOKEN_TTL_SECS={} is not a valid integer; falling back to default {}s",
                     text::quoted(trimmed), kDefaultTtlSecs);
        return kDefaultTtlSecs;
    }
    return std::clamp<std::uint64_t>(*parsed, kMinTtlSecs, kMaxTtlSecs);
}

}  // namespace brix::middleware
