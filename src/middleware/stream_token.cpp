/*
 * Signs and checks stream tokens. Minting and verification build their HMAC through the same
 * function, so the signed text has a single layout. The token shows its subject and both expiries
 * in clear, while the scope and the token version exist only inside the signed text: a verifier
 * takes the scope from its caller and the version from the lookup. Checks on the token's own text
 * come first, so a malformed or expired token costs neither a lookup nor a hash.
 */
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

// The two prefixes must differ: they are all that makes a token signed for one scope fail under
// the other.
std::string_view scope_prefix(StreamScope scope) {
    return scope == StreamScope::kMavlink ? "telemetry-mavlink-ws:" : "hls:";
}

}  // namespace

crypto::HmacSha256 stream_token_signature(const JwtSecret& secret, std::string_view subject, std::uint64_t expiry,
                                          std::uint64_t session_expiry, std::int64_t token_version, StreamScope scope) {
    // Subject "7" with expiry 1300, session expiry 5000 and version 2 signs "hls:7:1300:5000:2" on
    // the HLS scope. Any change to this layout invalidates the tokens already handed out.
    std::string message(scope_prefix(scope));
    message += subject;
    message += ':';
    message += std::to_string(expiry);
    message += ':';
    message += std::to_string(session_expiry);
    message += ':';
    message += std::to_string(token_version);
    return crypto::hmac_sha256(secret.bytes(), message);
}

std::string mint_stream_token(const JwtSecret& secret, std::string_view subject, std::int64_t token_version,
                              std::uint64_t session_expiry, StreamScope scope, const Clock& clock) {
    // At time 1000 with a lifetime of 300, a session ending at 5000 gives expiry 1300, and one
    // ending at 1100 gives 1100.
    const auto expiry = std::min(unix_seconds(clock.system_now()) + stream_token_ttl(), session_expiry);
    const auto signature = stream_token_signature(secret, subject, expiry, session_expiry, token_version, scope);
    std::string token(subject);
    token += '.';
    token += std::to_string(expiry);
    token += '.';
    token += std::to_string(session_expiry);
    token += '.';
    token += text::hex_lower(signature);
    return token;
}

std::expected<StreamTokenHolder, std::string> verify_stream_token(const JwtSecret& secret, std::string_view token,
                                                                  StreamScope scope, const StreamTokenLookup& lookup,
                                                                  const Clock& clock, StreamTokenLapse lapse) {
    std::string_view fields[3];
    auto rest = token;
    // Cuts at the first three dots, so "7.1300.5000.ab" leaves "ab" as the signature. A dot inside
    // the subject would shift every field after it.
    for (auto& field : fields) {
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos) return std::unexpected("bad format");
        field = rest.substr(0, dot);
        rest = rest.substr(dot + 1);
    }
    const auto [subject, expiry_text, session_expiry_text] = fields;
    const auto signature_text = rest;  // keeps any further dots

    if (subject.empty()) return std::unexpected("empty sub");
    if (subject.size() > kMaxStreamTokenSubjectBytes) return std::unexpected("sub too long");
    const auto expiry = text::parse_unsigned(expiry_text);
    const auto session_expiry = text::parse_unsigned(session_expiry_text);
    if (!expiry || !session_expiry) return std::unexpected("bad exp");
    const auto now = unix_seconds(clock.system_now());
    const bool session_lives = lapse == StreamTokenLapse::kWithinSession && *session_expiry >= now;
    // An expiry equal to now still passes. With expiry 1300 and session expiry 5000, a token shown
    // at 2000 passes under kWithinSession and is expired under kRefused.
    if (*expiry < now && !session_lives) return std::unexpected("expired");
    // The later of the two expiries is bounded, so a session expiry more than a day ahead refuses
    // the token even when its own expiry is near.
    if (std::max(*expiry, *session_expiry) > now + kMaxStreamTokenAheadSecs)
        return std::unexpected("exp too far in the future");
    const auto signature = text::hex_decode(signature_text);
    if (!signature) return std::unexpected("bad hex");

    const auto current = lookup(subject);
    const auto token_version = current ? current->token_version : 0;
    // A vanished subject is still checked against a signature, so it costs what a forgery costs.
    const auto expected = stream_token_signature(secret, subject, *expiry, *session_expiry, token_version, scope);
    const std::span<const unsigned char> presented(reinterpret_cast<const unsigned char*>(signature->data()),
                                                   signature->size());
    const bool signed_by_us = crypto::equal_constant_time(presented, expected);
    // A missing user is refused here whatever the comparison gave, so the version 0 used in its
    // place can never admit anyone.
    if (!current || !signed_by_us) return std::unexpected("bad signature");
    // Only an admin may send frames to the flight controller.
    if (scope == StreamScope::kMavlink && current->role != "admin") return std::unexpected("bad signature");
    return StreamTokenHolder{std::string(subject), token_version, *session_expiry};
}

std::uint64_t stream_token_ttl() {
    // Initialised once, even when several threads arrive together; a later change of the variable
    // has no effect on the running process.
    static const std::uint64_t ttl = [] {
        const auto value = config::env_utf8("ZUB_STREAM_TOKEN_TTL_SECS");
        return stream_token_ttl_from(value ? std::optional<std::string_view>(*value) : std::nullopt);
    }();
    return ttl;
}

std::uint64_t stream_token_ttl_from(std::optional<std::string_view> value) {
    if (!value) return kDefaultTtlSecs;
    const auto trimmed = text::trim(*value);
    // A blank value counts as unset and gives no warning.
    if (trimmed.empty()) return kDefaultTtlSecs;
    const auto parsed = text::parse_unsigned(trimmed);
    if (!parsed) {
        static const auto logger = log::target("brix_server::middleware");
        logger->warn("ZUB_STREAM_TOKEN_TTL_SECS={} is not a valid integer; falling back to default {}s",
                     text::quoted(trimmed), kDefaultTtlSecs);
        return kDefaultTtlSecs;
    }
    // A value of 10 gives 60 and 7200 gives 3600, both without a warning.
    return std::clamp<std::uint64_t>(*parsed, kMinTtlSecs, kMaxTtlSecs);
}

}  // namespace brix::middleware
