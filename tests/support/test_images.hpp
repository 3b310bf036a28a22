// Small images made directly with libpng, libturbojpeg and libwebp, independent of the code
// under test, and byte-level edits that make a file declare another size without carrying the
// pixels for it.
#pragma once

#include <cstdint>
#include <vector>

namespace brix::test {

using Bytes = std::vector<std::uint8_t>;

// Interleaved 8-bit pixels of `channels` samples (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA).
Bytes png_file(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels);
// 16-bit samples, host order, written as linear data (with alpha, libpng takes them as premultiplied).
Bytes png16_file(std::uint32_t width, std::uint32_t height, int channels, const std::vector<std::uint16_t>& samples);
// The signature, an IHDR chunk declaring the given size, depth and colour type, and no pixel data.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type);

// channels 1 (grey) or 3 (RGB); 4:2:0 subsampling for colour.
Bytes jpeg_file(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels, int quality = 90);
// The same file with the frame header's size replaced.
Bytes with_jpeg_size(Bytes jpeg, std::uint16_t width, std::uint16_t height);

// channels 3 or 4; lossless keeps the pixels exactly.
Bytes webp_file(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels, bool lossless);
// A lossless file with the bitstream header's size replaced (up to 16384 each).
Bytes with_webp_lossless_size(Bytes webp, std::uint32_t width, std::uint32_t height);

// A smooth colour gradient; with alpha_channel, alpha is `alpha` everywhere.
Bytes gradient(std::uint32_t width, std::uint32_t height, int channels, std::uint8_t alpha = 255);
// Pseudo-random samples from a fixed seed: hard to compress.
Bytes noise(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t seed = 1);

}  // namespace brix::test
