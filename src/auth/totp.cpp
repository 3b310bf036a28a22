/*
 * Makes and checks time-based one-time codes and writes the URL that carries the secret to an
 * authenticator app. Totp::build settles the secret's length and the form of the account name
 * once, so the other methods don't check them again. matching_step turns the time into a step
 * number and compares the given code with what code_at makes for the steps around it. A check
 * changes nothing in the object: the caller gets the step number, and no record of a match is kept
 * here.
 */
#include "auth/totp.hpp"

#include <liboath/oath.h>

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "crypto/hmac_sha256.hpp"

namespace brix::auth {
namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr unsigned kDigits = 6;
constexpr std::int64_t kStepSeconds = 30;

std::string percent_encode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        // A plain char may be signed; without the cast a byte above 0x7F would be formatted as a
        // negative number. A UTF-8 "é" comes out as %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += ch;
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

}  // namespace

std::string base32_encode(std::string_view bytes) {
    std::string out;
    // Bits already written are shifted out at the top; at most 12 are still needed at a time.
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char ch : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(ch);
        bits += 8;
        while (bits >= 5) {
            out += kBase32Alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // Left-over bits are filled with zeros on the right: the byte 0xFF gives 31 and then 111 as
    // 11100, which is "74".
    if (bits > 0) out += kBase32Alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

std::optional<std::string> base32_decode(std::string_view text) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char ch : text) {
        const auto index = kBase32Alphabet.find(ch);
        if (index == std::string_view::npos) return std::nullopt;
        buffer = (buffer << 5) | static_cast<std::uint32_t>(index);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    // Fewer than eight bits left over are dropped: "74" gives 0xFF again and loses its two zero
    // filling bits.
    return out;
}

std::optional<Totp> Totp::build(std::string secret, std::string account) {
    if (secret.size() < kMinSecretBytes || account.find(':') != std::string::npos) {
        return std::nullopt;
    }
    return Totp(std::move(secret), std::move(account));
}

std::string Totp::code_at(std::uint64_t step) const {
    static std::once_flag init;
    std::call_once(init, [] { oath_init(); });
    // One place more than the digits, for the terminating zero that liboath writes.
    std::array<char, kDigits + 1> code{};
    oath_hotp_generate(secret_.data(), secret_.size(), step, kDigits, false, OATH_HOTP_DYNAMIC_TRUNCATION, code.data());
    return std::string(code.data(), kDigits);
}

std::optional<std::int64_t> Totp::matching_step(std::string_view code,
                                                std::chrono::system_clock::time_point now) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A negative time would turn into a huge step when cast to unsigned.
    if (seconds < 0 || code.size() != kDigits) return std::nullopt;
    const auto step = static_cast<std::uint64_t>(seconds / kStepSeconds);
    // Every step of the window is compared, whichever matches.
    std::optional<std::int64_t> matched;
    // At step 0 there is no step before, and subtracting would wrap round. At 59 s the step is 1
    // and the window 0 to 2.
    for (std::uint64_t s = step == 0 ? 0 : step - 1; s <= step + 1; ++s) {
        if (crypto::equal_constant_time(code_at(s), code)) matched = static_cast<std::int64_t>(s);
    }
    return matched;
}

std::string Totp::url() const {
    return "otpauth://totp/" + percent_encode(kIssuer) + ":" + percent_encode(account_) +
           "?secret=" + base32_encode(secret_) + "&issuer=" + percent_encode(kIssuer);
}

}  // namespace brix::auth
