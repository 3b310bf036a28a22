// WebP through libwebp: the bitstream's features (size, alpha) are read first, so nothing is
// allocated for an oversized image, then the pixels are decoded straight into a buffer of the
// checked size.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "services/branding/raster.hpp"

namespace brix::branding {

// RGBA when the file carries alpha, RGB otherwise. Errors are the client's refusal texts.
std::expected<Raster, std::string> decode_webp(std::span<const std::uint8_t> data);

}  // namespace brix::branding
