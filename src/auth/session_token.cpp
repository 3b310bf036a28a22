/*
 * Signs claims into HS256 JSON Web Tokens and turns such tokens back into claims. encode_claims
 * joins the base64url header and payload with a dot and appends an HMAC over exactly that text.
 * decode_claims recomputes the HMAC over the received text before it parses the payload, then
 * checks times, issuer, audience and the remaining members. verify_jwt is the same decoding under
 * the rules of jwt_validation.
 */
#include "auth/session_token.hpp"

#include <algorithm>
#include <span>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "crypto/hmac_sha256.hpp"
#include "json/parse_unique.hpp"
#include "text/base64url.hpp"
#include "text/utf8.hpp"

namespace brix::auth {
namespace {

// Kept byte for byte: decode_claims compares a token's first part with this text's encoding, and a
// header that is merely spaced differently has to be parsed instead.
constexpr std::string_view kHeaderJson = R"({"typ":"JWT","alg":"HS256"})";

std::string sign(std::string_view signing_input, const JwtSecret& secret) {
    const auto mac = crypto::hmac_sha256(secret.bytes(), signing_input);
    return text::base64url_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

// Only a view: the text must outlive the span.
std::span<const unsigned char> as_bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The object a base64url part holds, refusing repeated members at any depth.
std::optional<boost::json::object> decode_object(std::string_view part) {
    const auto bytes = text::base64url_decode(part);
    if (!bytes) return std::nullopt;
    auto value = json::parse_unique(*bytes);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(value->as_object());
}

std::optional<std::string> string_member(const boost::json::object& object, std::string_view name) {
    const auto* value = object.if_contains(name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string(value->get_string());
}

// A JSON integer may be held as int64 or uint64, so both are tried; a negative, fractional or text
// value gives nothing.
std::optional<std::uint64_t> unsigned_member(const boost::json::object& object, std::string_view name) {
    const auto* value = object.if_contains(name);
    if (value == nullptr) return std::nullopt;
    if (value->is_uint64()) return value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
    return std::nullopt;
}

std::optional<std::int64_t> signed_member(const boost::json::object& object, std::string_view name) {
    const auto* value = object.if_contains(name);
    if (value == nullptr || !value->is_int64()) return std::nullopt;
    return value->get_int64();
}

// An absent member takes the fixed value; a present one must be a text from the accepted set.
std::optional<std::string> checked_optional_text(const boost::json::object& object, std::string_view name,
                                                 std::string_view absent, const std::vector<std::string>& accepted) {
    // Only a missing member gets the fixed value, without a look at the accepted set. One that is
    // present as null or a number is refused, not treated as missing.
    if (!object.contains(name)) return std::string(absent);
    auto value = string_member(object, name);
    if (!value || std::find(accepted.begin(), accepted.end(), *value) == accepted.end()) return std::nullopt;
    return value;
}

}  // namespace

// socket_holder takes its leeway from here too, so changing it moves both the last moment a token
// is accepted and the end of the sockets it opened.
JwtValidation jwt_validation() {
    return {.leeway_secs = 60,
            .max_lifetime_secs = kSessionLifetimeSecs + kClockCorrectionSecs,
            .issuers = {std::string(kIssuer)},
            .audiences = {std::string(kAudience)}};
}

std::expected<std::string, std::string> encode_claims(const Claims& claims, const JwtSecret& secret) {
    // JSON text must be UTF-8, so a bad byte is refused here instead of being signed into a token.
    for (const auto* text : {&claims.sub, &claims.username, &claims.role, &claims.iss, &claims.aud}) {
        if (!text::is_valid_utf8(*text)) return std::unexpected("claims text is not valid UTF-8");
    }
    // The names and types must stay in step with what decode_claims reads back; a renamed member
    // there would refuse every token written here.
    boost::json::object payload;
    payload["sub"] = claims.sub;
    payload["username"] = claims.username;
    payload["role"] = claims.role;
    payload["exp"] = claims.exp;
    payload["iss"] = claims.iss;
    payload["aud"] = claims.aud;
    payload["token_version"] = claims.token_version;
    payload["must_change_password"] = claims.must_change_password;

    std::string token = text::base64url_encode(kHeaderJson);
    token += '.';
    token += text::base64url_encode(boost::json::serialize(payload));
    // Signed before the second dot is added: decode_claims checks the text up to, not including,
    // that dot.
    const auto signature = sign(token, secret);
    token += '.';
    token += signature;
    return token;
}

// The end without leeway; decode_claims goes on accepting the token for the leeway after it.
Clock::System token_expiry(Clock::System issued) {
    return issued + std::chrono::seconds(kSessionLifetimeSecs);
}

// Returns nothing on the first failed check, without telling which; claims are handed out only
// when all have passed.
std::optional<Claims> decode_claims(std::string_view token, const JwtSecret& secret, const JwtValidation& validation,
                                    const Clock& clock) {
    const auto first_dot = token.find('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    const auto second_dot = token.find('.', first_dot + 1);
    // Exactly three parts: "a.b" and "a.b.c.d" are both refused.
    if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    // The bytes as received, never re-encoded, so the HMAC covers just what the sender signed.
    const auto signing_input = token.substr(0, second_dot);

    // Our own tokens carry our own header, which needs no parsing.
    static const std::string kOwnHeader = text::base64url_encode(kHeaderJson);
    if (token.substr(0, first_dot) != kOwnHeader) {
        const auto header = decode_object(token.substr(0, first_dot));
        if (!header) return std::nullopt;
        const auto alg = string_member(*header, "alg");
        // The header can only confirm the algorithm, not choose it: "none" or any other name is
        // refused, and the check below is HMAC-SHA256 regardless.
        if (!alg || *alg != "HS256") return std::nullopt;
    }

    // The payload is not looked at before its signature is known to be ours.
    const auto signature = text::base64url_decode(token.substr(second_dot + 1));
    if (!signature) return std::nullopt;
    const auto expected = crypto::hmac_sha256(secret.bytes(), signing_input);
    if (!crypto::equal_constant_time(as_bytes(*signature), expected)) return std::nullopt;

    const auto payload = decode_object(token.substr(first_dot + 1, second_dot - first_dot - 1));
    if (!payload) return std::nullopt;

    Claims claims;
    const auto exp = unsigned_member(*payload, "exp");
    if (!exp) return std::nullopt;
    // now <= exp + leeway, written so that a huge exp cannot wrap around.
    const auto now = unix_seconds(clock.system_now());
    // With exp 1000 and a leeway of 60, a now of 1060 passes and 1061 is refused. The first
    // comparison keeps the subtraction from going below zero.
    if (now > validation.leeway_secs && now - validation.leeway_secs > *exp) return std::nullopt;
    // exp <= now + lifetime + leeway, in the same unwrapping form.
    if (validation.max_lifetime_secs &&
        *exp - std::min(*exp, now) > *validation.max_lifetime_secs + validation.leeway_secs)
        return std::nullopt;
    // An exp already past but within the leeway counted as zero seconds ahead in the lifetime
    // test, through the min, so it passes here.
    claims.exp = *exp;

    auto iss = checked_optional_text(*payload, "iss", kIssuer, validation.issuers);
    auto aud = checked_optional_text(*payload, "aud", kAudience, validation.audiences);
    if (!iss || !aud) return std::nullopt;
    claims.iss = std::move(*iss);
    claims.aud = std::move(*aud);

    auto sub = string_member(*payload, "sub");
    auto username = string_member(*payload, "username");
    auto role = string_member(*payload, "role");
    const auto token_version = signed_member(*payload, "token_version");
    const auto* must_change = payload->if_contains("must_change_password");
    // Unlike iss and aud, these have no fallback: a token lacking one, or holding it with another
    // type, is refused even though its signature matched.
    if (!sub || !username || !role || !token_version || must_change == nullptr || !must_change->is_bool()) {
        return std::nullopt;
    }
    claims.sub = std::move(*sub);
    claims.username = std::move(*username);
    claims.role = std::move(*role);
    claims.token_version = *token_version;
    claims.must_change_password = must_change->get_bool();
    return claims;
}

// Folds every refusal into one text, so a caller cannot tell an expired token from a forged one.
std::expected<Claims, std::string> verify_jwt(std::string_view token, const JwtSecret& secret, const Clock& clock) {
    auto claims = decode_claims(token, secret, jwt_validation(), clock);
    if (!claims) return std::unexpected(std::string(kInvalidTokenText));
    return std::move(*claims);
}

}  // namespace brix::auth
