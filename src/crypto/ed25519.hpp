// Ed25519 signature checks (RFC 8032) on OpenSSL. Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brix::crypto {

// Success when the 64-byte signature is valid for the message under the 32-byte public key;
// else an error text beginning "signature error".
std::expected<void, std::string> ed25519_verify(std::string_view public_key, std::string_view message,
                                                std::string_view signature);

// Whether OpenSSL takes the 32 bytes as an Ed25519 public key.
bool ed25519_public_key_usable(std::string_view public_key);

}  // namespace brix::crypto
