// How the token fuzzer reads its input, shared with the replay of its corpus. The first byte
// picks the decoder; the rest is the text it gets:
//   0  a session token as presented;
//   1  the header and payload of a session token, which the harness signs, so the claims
//      reader behind the signature check is reached;
//   2  a stream token as presented;
//   3  a subject that is minted into a stream token and must verify as itself.
// The first byte's third bit picks the stream scope (set: MAVLink).
// Every decoder must answer with a value or a refusal; a decoded value must survive a round trip.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/session_token.hpp"
#include "crypto/hmac_sha256.hpp"
#include "middleware/stream_token.hpp"
#include "support/manual_clock.hpp"
#include "text/base64url.hpp"

namespace brix::fuzz {

// The time every input is judged at, on a clock that stands still, so an input decodes the same
// way on every run.
inline constexpr Clock::System kJudgedAt{std::chrono::seconds(1'800'000'000)};

inline const JwtSecret& token_secret() {
    static const JwtSecret secret("fuzzing-secret-of-thirty-two-b!!");
    return secret;
}

inline std::string signed_session_token(std::string_view header_and_payload) {
    const auto mac = crypto::hmac_sha256(token_secret().bytes(), header_and_payload);
    return std::string(header_and_payload) + "." +
           text::base64url_encode({reinterpret_cast<const char*>(mac.data()), mac.size()});
}

// False when a decoder broke its contract.
inline bool decode_tokens(std::span<const std::uint8_t> input) {
    if (input.empty()) return true;
    const test::ManualClock clock(kJudgedAt);
    const auto& secret = token_secret();
    const std::string_view text(reinterpret_cast<const char*>(input.data() + 1), input.size() - 1);
    const middleware::StreamTokenLookup lookup = [](std::string_view) -> std::optional<middleware::StreamTokenSubject> {
        return middleware::StreamTokenSubject{.token_version = 3, .role = "admin"};
    };
    const auto scope = [&] { return input[0] & 4 ? middleware::StreamScope::kMavlink : middleware::StreamScope::kHls; };
    switch (input[0] % 4) {
        case 0:
            (void)auth::verify_jwt(text, secret, clock);
            return true;
        case 1: {
            const auto claims = auth::decode_claims(signed_session_token(text), secret, auth::jwt_validation(), clock);
            if (!claims) return true;
            const auto again = auth::encode_claims(*claims, secret);
            if (!again) return false;
            const auto decoded = auth::decode_claims(*again, secret, auth::jwt_validation(), clock);
            return decoded && *decoded == *claims;
        }
        case 2: {
            const auto holder = middleware::verify_stream_token(secret, text, scope(), lookup, clock);
            return !holder ||
                   (!holder->subject.empty() && holder->subject.size() <= middleware::kMaxStreamTokenSubjectBytes &&
                    holder->subject.find('.') == std::string::npos);
        }
        default: {
            if (text.empty() || text.size() > middleware::kMaxStreamTokenSubjectBytes ||
                text.find('.') != std::string_view::npos)
                return true;
            const auto session_expiry = unix_seconds(clock.system_now()) + 3600;
            const auto token = middleware::mint_stream_token(secret, text, 3, session_expiry, scope(), clock);
            const auto holder = middleware::verify_stream_token(secret, token, scope(), lookup, clock);
            return holder && holder->subject == text && holder->session_expiry == session_expiry;
        }
    }
}

}  // namespace brix::fuzz
