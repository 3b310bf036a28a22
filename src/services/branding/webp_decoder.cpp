/*
 * Decodes a WebP upload in two passes over the same bytes, one for its features and one for its
 * pixels. The features decide the channel count and are checked before the Raster is allocated;
 * libwebp then fills that Raster directly. Failures of the first pass are worded by header_error
 * and those of the second by decode_error, both using status_text.
 */
#include "services/branding/webp_decoder.hpp"

#include <webp/decode.h>

#include "services/branding/decode_limits.hpp"

namespace brix::branding {
namespace {

const char* status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK:
            return "ok";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "decoding suspended";
        case VP8_STATUS_USER_ABORT:
            return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "not enough data";
    }
    // Covers status values outside the listed enumerators.
    return "unknown error";
}

}  // namespace

std::expected<Raster, std::string> decode_webp(std::span<const std::uint8_t> data) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(header_error("libwebp version mismatch"));
    if (const auto status = WebPGetFeatures(data.data(), data.size(), &config.input); status != VP8_STATUS_OK) {
        return std::unexpected(header_error(status_text(status)));
    }
    // The casts below would turn a negative size into a huge one: -1 becomes 4294967295.
    if (config.input.width < 0 || config.input.height < 0) {
        return std::unexpected("logo image dimensions are invalid");
    }
    const auto width = static_cast<std::uint32_t>(config.input.width);
    const auto height = static_cast<std::uint32_t>(config.input.height);
    if (auto ok = check_dimensions(width, height); !ok) return std::unexpected(ok.error());

    const bool alpha = config.input.has_alpha != 0;
    const int channels = alpha ? 4 : 3;
    // One byte per sample, as both output modes used below are 8-bit.
    if (auto ok = check_decoded_size(width, height, channels, 1); !ok) return std::unexpected(ok.error());

    Raster image(width, height, channels, 1);
    // The decoder writes into our buffer and checks it against the size and stride given here.
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // Marks the pixel memory as the caller's, so libwebp neither allocates nor frees it and image
    // remains the owner. For 100 by 50 RGBA the stride is 400 and the size 20000. The stride fits
    // an int, since WebP widths end at 16383.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.data();
    config.output.u.RGBA.stride = static_cast<int>(image.row_bytes());
    config.output.u.RGBA.size = image.row_bytes() * height;
    const auto status = WebPDecode(data.data(), data.size(), &config);
    // Runs before the status is examined, so success and failure both release whatever libwebp
    // holds; the pixels in image stay.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::unexpected(decode_error(status_text(status)));
    return image;
}

}  // namespace brix::branding
