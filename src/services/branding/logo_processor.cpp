/*
 * Chains detection, decoding and a fit-and-encode loop; the first step that fails hands its
 * refusal text up unchanged. process_logo keeps one decoded source for all attempts and passes
 * encode_logo_attempt into fit_and_encode as a function, so the loop knows nothing of file
 * formats. The encoder picks the stored format from the pixels, not from the upload: a PNG without
 * transparency is stored as JPEG.
 */
#include "services/branding/logo_processor.hpp"

#include <fmt/format.h>

#include "services/branding/jpeg_codec.hpp"
#include "services/branding/lanczos_resampler.hpp"
#include "services/branding/logo_fit.hpp"
#include "services/branding/logo_format.hpp"
#include "services/branding/logo_limits.hpp"
#include "services/branding/png_codec.hpp"
#include "services/branding/webp_decoder.hpp"

namespace brix::branding {
namespace {

std::expected<Raster, std::string> decode(LogoFormat format, std::span<const std::uint8_t> data) {
    switch (format) {
        case LogoFormat::kPng:
            return decode_png(data);
        case LogoFormat::kJpeg:
            return decode_jpeg(data);
        case LogoFormat::kWebp:
            return decode_webp(data);
    }
    // Reached only by a value that is none of the enumerators.
    return std::unexpected("logo must be PNG, JPEG, or WebP");
}

}  // namespace

std::expected<LogoCandidate, std::string> process_logo(std::span<const std::uint8_t> upload) {
    const auto format = detect_logo_format(upload);
    if (!format) return std::unexpected(format.error());
    const auto source = decode(*format, upload);
    if (!source) return std::unexpected(source.error());
    return fit_and_encode(*source, upload.size(), encode_logo_attempt);
}

// Opacity is judged on 8-bit pixels, so a 16-bit source alpha of 65407 or more has already become
// 255 and counts as opaque.
std::expected<EncodedLogo, std::string> encode_logo_attempt(const Raster& rgba, int attempt) {
    if (rgba.is_opaque()) {
        auto bytes = encode_jpeg(rgba, 84 - 8 * attempt);
        if (!bytes) return std::unexpected(bytes.error());
        return EncodedLogo{std::move(*bytes), "jpg", "image/jpeg"};
    }
    // The attempt number has no effect here: PNG is lossless, so only a smaller box can shrink the
    // file.
    auto bytes = encode_png(rgba);
    if (!bytes) return std::unexpected(bytes.error());
    return EncodedLogo{std::move(*bytes), "png", "image/png"};
}

std::expected<LogoCandidate, std::string> fit_and_encode(const Raster& source, std::size_t upload_bytes,
                                                         const LogoEncoder& encode) {
    const PixelSize original{source.width(), source.height()};
    for (int attempt = 0;; ++attempt) {
        const PixelSize size = fit_into(original, attempt_box(attempt));
        // Conversion to 8 bits comes last, so the resampler works on the source's own depth.
        const Raster rgba =
            size == original ? source.to_rgba8() : resample_lanczos3(source, size.width, size.height).to_rgba8();
        auto encoded = encode(rgba, attempt);
        if (!encoded) return std::unexpected(encoded.error());

        const std::size_t file_bytes = encoded->bytes.size();
        const bool last = attempt == kEncodeAttempts - 1;
        // 300000 bytes at attempt 0 tries again, but at attempt 3 they pass, being under
        // kHardMaxBytes. The last attempt never continues, which is what ends the loop.
        if (file_bytes > kTargetBytes && !last) continue;
        if (file_bytes > kHardMaxBytes) {
            return std::unexpected(
                fmt::format("logo remains too large after compression ({} bytes, max {})", file_bytes, kHardMaxBytes));
        }
        // At unchanged dimensions, a 50000-byte file from a 40000-byte upload gives false.
        const bool compressed =
            size.width < original.width || size.height < original.height || file_bytes < upload_bytes;
        return LogoCandidate{std::move(encoded->bytes),
                             std::move(encoded->extension),
                             std::move(encoded->content_type),
                             size.width,
                             size.height,
                             compressed};
    }
}

}  // namespace brix::branding
