// Time-based one-time passwords (HMAC-SHA-1, 6 digits, 30 s steps, one step of skew either side),
// the base32 form of their secrets and the otpauth URL authenticator apps read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brix::auth {

// RFC 4648 base32, upper case, without padding.
std::string base32_encode(std::string_view bytes);
// Accepts only the 32 upper-case alphabet characters (no padding); n characters give the
// first floor(5n/8) bytes. Nothing on any other character.
std::optional<std::string> base32_decode(std::string_view text);

class Totp {
public:
    static constexpr std::size_t kMinSecretBytes = 16;
    static constexpr std::string_view kIssuer = "Zub";

    // Fails when the secret is shorter than 16 bytes or the account name holds ':'.
    static std::optional<Totp> build(std::string secret, std::string account);

    // The 6-digit code of one 30 s step.
    std::string code_at(std::uint64_t step) const;
    // The step the code belongs to when it is that of the step before, at or after `now` (the
    // latest of them should two share a code), compared in constant time; nothing otherwise.
    std::optional<std::int64_t> matching_step(std::string_view code, std::chrono::system_clock::time_point now) const;

    // otpauth://totp/Zub:<account>?secret=<base32>&issuer=Zub
    std::string url() const;

private:
    Totp(std::string secret, std::string account) : secret_(std::move(secret)), account_(std::move(account)) {}

    std::string secret_;
    std::string account_;
};

}  // namespace brix::auth
