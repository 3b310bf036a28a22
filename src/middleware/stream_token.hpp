// Stream tokens: short-lived, URL-safe credentials ("subject.expiry.session_expiry.signature") for
// clients that cannot send a header or cookie (video players, WebSockets). Each is bound to one
// scope and to the subject's token version, so logout, a password change or deleting the user
// ends it too, and carries the expiry of the session that minted it, so a live playlist can go
// on being renewed for as long as that session lives. Pure functions apart from the lifetime,
// which is read once; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "config/jwt_secret.hpp"
#include "crypto/hmac_sha256.hpp"

namespace brix::middleware {

enum class StreamScope { kHls, kMavlink };

// What verification needs to know about a subject right now.
struct StreamTokenSubject {
    std::int64_t token_version = 0;
    std::string role;
};

// Who a verified token stands for, and what a token renewed from it must carry.
struct StreamTokenHolder {
    std::string subject;
    std::int64_t token_version = 0;
    std::uint64_t session_expiry = 0;  // Unix seconds

    bool operator==(const StreamTokenHolder&) const = default;
};

// Whether a token past its own lifetime is still taken while its minting session lives: only
// for a live playlist, which the player reloads at the address it was first given.
enum class StreamTokenLapse { kRefused, kWithinSession };

// Looks a subject (a user id) up; nothing when there is no such user.
using StreamTokenLookup = std::function<std::optional<StreamTokenSubject>(std::string_view subject)>;

inline constexpr std::size_t kMaxStreamTokenSubjectBytes = 128;
// The furthest ahead a presented expiry may lie, whatever lifetime minted it.
inline constexpr std::uint64_t kMaxStreamTokenAheadSecs = 86400;

// HMAC-SHA-256 under the secret of: scope prefix, subject, ":", expiry, ":", session expiry, ":",
// token version.
crypto::HmacSha256 stream_token_signature(const JwtSecret& secret, std::string_view subject, std::uint64_t expiry,
                                          std::uint64_t session_expiry, std::int64_t token_version, StreamScope scope);

// A token for the subject (1 to 128 bytes, no ".") of a session that expires at `session_expiry`,
// valid for stream_token_ttl() seconds from now and never past the session.
std::string mint_stream_token(const JwtSecret& secret, std::string_view subject, std::int64_t token_version,
                              std::uint64_t session_expiry, StreamScope scope, const Clock& clock = system_clock());

// The holder, or the first reason the token fails: "bad format", "empty sub", "sub too long",
// "bad exp", "expired", "exp too far in the future", "bad hex", "bad signature". A subject that
// no longer exists, whose token version has moved on, or that is not an admin on the MAVLink
// scope, is refused as "bad signature" like any other token that does not stand for live access.
// With kWithinSession, a token past its own expiry is "expired" only once its session is.
std::expected<StreamTokenHolder, std::string> verify_stream_token(const JwtSecret& secret, std::string_view token,
                                                                  StreamScope scope, const StreamTokenLookup& lookup,
                                                                  const Clock& clock = system_clock(),
                                                                  StreamTokenLapse lapse = StreamTokenLapse::kRefused);

// The lifetime in seconds from ZUB_STREAM_TOKEN_TTL_SECS, read on first use and kept.
std::uint64_t stream_token_ttl();

// The lifetime a variable value gives (nothing: unset or not valid UTF-8): 300 by default, else
// the value kept within 60 to 3600; a value that is not a number warns and gives 300.
std::uint64_t stream_token_ttl_from(std::optional<std::string_view> value);

}  // namespace brix::middleware
