/*
 * Allocates pixel buffers and derives two things from them: an 8-bit RGBA copy and whether any
 * pixel is transparent. Both walk the pixels by sample number, so sample() hides the difference
 * between 8 and 16 bits.
 */
#include "services/branding/raster.hpp"

namespace brix::branding {

// The buffer is allocated here at once, so decode_png and decode_webp check the size before
// constructing one.
Raster::Raster(std::uint32_t width, std::uint32_t height, int channels, int bytes_per_sample)
    : width_(width),
      height_(height),
      channels_(channels),
      bytes_per_sample_(bytes_per_sample),
      data_(byte_size(width, height, channels, bytes_per_sample)) {}

std::uint64_t Raster::byte_size(std::uint32_t width, std::uint32_t height, int channels, int bytes_per_sample) {
    // Both dimensions fit in 32 bits and the other factors are at most 4 and 2, so the product
    // fits in 64 bits.
    return std::uint64_t{width} * height * static_cast<std::uint64_t>(channels * bytes_per_sample);
}

Raster Raster::to_rgba8() const {
    Raster out(width_, height_, 4, 1);
    const std::size_t pixels = std::size_t{width_} * height_;
    // 16-bit samples scale to 8 bits with rounding: v × 255 / 65535 = v / 257.
    const auto to8 = [this](unsigned v) { return bytes_per_sample_ == 1 ? v : (v + 128) / 257; };
    // Rounding examples for 16 bits: 128 gives 0, 129 gives 1, 32768 gives 128. 65535 gives 255,
    // so the casts below lose nothing.
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::size_t in = p * channels_;
        unsigned r, g, b, a = 255;
        if (channels_ <= 2) {
            r = g = b = to8(sample(in));
            if (channels_ == 2) a = to8(sample(in + 1));
        } else {
            r = to8(sample(in));
            g = to8(sample(in + 1));
            b = to8(sample(in + 2));
            if (channels_ == 4) a = to8(sample(in + 3));
        }
        std::uint8_t* px = out.data_.data() + p * 4;
        px[0] = static_cast<std::uint8_t>(r);
        px[1] = static_cast<std::uint8_t>(g);
        px[2] = static_cast<std::uint8_t>(b);
        px[3] = static_cast<std::uint8_t>(a);
    }
    return out;
}

bool Raster::is_opaque() const {
    if (!has_alpha()) return true;
    const std::size_t pixels = std::size_t{width_} * height_;
    for (std::size_t p = 0; p < pixels; ++p) {
        // Alpha is the last channel: pixel 2 of an RGBA image has it at sample 2 * 4 + 3 = 11. The
        // comparison is exact, so a 16-bit alpha of 65534 counts as transparent.
        if (sample(p * channels_ + channels_ - 1) != max_sample()) return false;
    }
    return true;
}

}  // namespace brix::branding
