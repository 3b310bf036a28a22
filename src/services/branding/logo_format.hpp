// Recognises an uploaded logo's format from its first bytes, so each format goes to its own
// decoder and anything else is refused with a message the client can act on.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace brix::branding {

enum class LogoFormat { kPng, kJpeg, kWebp };

// The accepted format, or the refusal text: one for bytes that match no known image signature,
// another for a known image format that is not accepted.
std::expected<LogoFormat, std::string> detect_logo_format(std::span<const std::uint8_t> data);

}  // namespace brix::branding
