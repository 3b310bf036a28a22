/*
 * Stateless limit checks and the message prefixes that go with them. check_dimensions needs only
 * the width and height from the header; check_decoded_size also needs the channel count and sample
 * depth, so a decoder calls it once it has settled on an output layout. Both return an empty value
 * when the image may proceed.
 */
#include "services/branding/decode_limits.hpp"

#include <fmt/format.h>

#include "services/branding/logo_limits.hpp"
#include "services/branding/raster.hpp"

namespace brix::branding {

std::string header_error(std::string_view reason) {
    return fmt::format("logo image dimensions are invalid or too large: {}", reason);
}

std::string decode_error(std::string_view reason) {
    return fmt::format("logo image could not be decoded: {}", reason);
}

// The limits are inclusive: a side exactly at kMaxDecodeDimension, or an area of exactly
// kMaxPixels, is accepted.
std::expected<void, std::string> check_dimensions(std::uint32_t width, std::uint32_t height) {
    if (width > kMaxDecodeDimension || height > kMaxDecodeDimension) {
        return std::unexpected(header_error(fmt::format("image of {}x{} exceeds the limit of {}x{}", width, height,
                                                        kMaxDecodeDimension, kMaxDecodeDimension)));
    }
    if (width == 0 || height == 0) return std::unexpected("logo image dimensions are invalid");
    // One side is widened first so that the multiplication runs in 64 bits. In 32 bits, 65536 x
    // 65536 would wrap to 0 and pass.
    if (std::uint64_t{width} * height > kMaxPixels) {
        return std::unexpected("logo image is too large in pixels");
    }
    return {};
}

std::expected<void, std::string> check_decoded_size(std::uint32_t width, std::uint32_t height, int channels,
                                                    int bytes_per_sample) {
    // The same picture needs more memory with more channels or deeper samples, so passing the
    // pixel limit does not settle this one.
    const auto needed = Raster::byte_size(width, height, channels, bytes_per_sample);
    if (needed > kMaxDecodedBytes) {
        return std::unexpected(
            decode_error(fmt::format("decoded image needs {} bytes, over the limit of {}", needed, kMaxDecodedBytes)));
    }
    return {};
}

}  // namespace brix::branding
