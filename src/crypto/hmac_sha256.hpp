// HMAC-SHA-256 on OpenSSL and the constant-time comparison that signature, password and code
// checks need.
// Pure functions; safe from any thread (each thread keeps its own keyed context).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace brix::crypto {

inline constexpr std::size_t kHmacSha256Bytes = 32;
using HmacSha256 = std::array<unsigned char, kHmacSha256Bytes>;

HmacSha256 hmac_sha256(std::string_view key, std::string_view message);

// True when both are equal. A length difference answers at once; equal lengths are compared over
// every byte, so the time taken does not tell where a forged signature first differs.
bool equal_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b);
bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace brix::crypto
