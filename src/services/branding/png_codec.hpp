// PNG through libpng: decoding an upload under the logo limits, and encoding a fitted logo as
// 8-bit RGBA. libpng reports errors by longjmp, so every call that may fail runs inside a small
// function that sets the jump point and holds no object with a destructor.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "services/branding/raster.hpp"

namespace brix::branding {

// Keeps the file's depth (8 or 16 bits) and its grey or colour layout; palettes, grey below
// 8 bits and tRNS transparency are expanded. Errors are the client's refusal texts.
std::expected<Raster, std::string> decode_png(std::span<const std::uint8_t> data);

// An 8-bit RGBA raster as a non-interlaced PNG of colour type 6.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Raster& rgba);

}  // namespace brix::branding
