// JPEG through libturbojpeg: decoding an upload under the logo limits (header first, so nothing
// is allocated for an oversized image), and encoding a fitted opaque logo as baseline JPEG.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "services/branding/raster.hpp"

namespace brix::branding {

// Grey files decode to one channel, colour files to RGB. Errors are the client's refusal texts.
std::expected<Raster, std::string> decode_jpeg(std::span<const std::uint8_t> data);

// The RGB channels of an 8-bit RGBA raster (alpha ignored) as baseline JPEG at a quality on the
// libjpeg scale.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const Raster& rgba, int quality);

}  // namespace brix::branding
