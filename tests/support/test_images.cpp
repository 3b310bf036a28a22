/*
 * Encodes raw pixel buffers as PNG, JPEG or WebP in memory, and forges files whose headers declare
 * a size their pixel data does not match. gradient and noise supply packed 8-bit pixels that the
 * encoders take as they are. The encoders do not check a buffer's length, so it must hold width *
 * height * channels samples. A failed encode, or a header that cannot be found, throws
 * std::runtime_error.
 */
#include "support/test_images.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <random>
#include <stdexcept>

namespace brix::test {
namespace {

// The CRC that PNG chunks carry, worked out bit by bit without a table: the register starts as all
// ones and is inverted at the end.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(Bytes& out, std::uint32_t v) {
    // Most significant byte first, as PNG stores its integers: 13 becomes 0, 0, 0, 13.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

png_uint_32 png_format(int channels) {
    switch (channels) {
        case 1:
            return PNG_FORMAT_GRAY;
        case 2:
            return PNG_FORMAT_GA;
        case 3:
            return PNG_FORMAT_RGB;
        default:
            return PNG_FORMAT_RGBA;
    }
}

Bytes write_png(png_image& image, const void* pixels) {
    // Two passes: the first only measures, the second writes into a buffer of that size and sets
    // size to the bytes really used. A row stride of 0 means rows without padding.
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, pixels, 0, nullptr)) {
        throw std::runtime_error(image.message);
    }
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr)) {
        throw std::runtime_error(image.message);
    }
    out.resize(size);
    return out;
}

}  // namespace

Bytes png_file(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = png_format(channels);
    return write_png(image, pixels.data());
}

Bytes png16_file(std::uint32_t width, std::uint32_t height, int channels, const std::vector<std::uint16_t>& samples) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    // The linear flag makes libpng read each component as 16 bits, so samples must be 16-bit
    // values.
    image.format = png_format(channels) | PNG_FORMAT_FLAG_LINEAR;
    return write_png(image, samples.data());
}

Bytes png_header_only(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The IHDR data length: width 4, height 4, depth 1, colour type 1 and three single bytes make
    // 13.
    put_be32(out, 13);
    // Taken after the length field, because a chunk's CRC covers its type and data but not its
    // length.
    const std::size_t chunk = out.size();
    for (char c : {'I', 'H', 'D', 'R'}) out.push_back(static_cast<std::uint8_t>(c));
    put_be32(out, width);
    put_be32(out, height);
    out.push_back(static_cast<std::uint8_t>(bit_depth));
    out.push_back(static_cast<std::uint8_t>(color_type));
    out.insert(out.end(), {0, 0, 0});  // compression, filter, interlace
    put_be32(out, crc32(out.data() + chunk, out.size() - chunk));
    // Empty IDAT and IEND chunks: the header reads through, the pixel data is missing.
    for (const char* name : {"IDAT", "IEND"}) {
        put_be32(out, 0);
        const std::size_t start = out.size();
        out.insert(out.end(), name, name + 4);
        put_be32(out, crc32(out.data() + start, 4));
    }
    return out;
}

Bytes jpeg_file(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer TurboJPEG allocates the output itself, which is why tjFree releases it
    // below. The pitch of 0 means packed rows.
    const int rc = tjCompress2(handle, pixels.data(), static_cast<int>(width), 0, static_cast<int>(height),
                               channels == 1 ? TJPF_GRAY : TJPF_RGB, &buffer, &size,
                               channels == 1 ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
    Bytes out;
    if (rc == 0) out.assign(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    // Thrown only after the buffer and the handle are released, so a failed encode leaks neither.
    if (rc != 0) throw std::runtime_error("jpeg encode failed");
    return out;
}

Bytes with_jpeg_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    // Starts behind the two-byte start marker; the bound keeps the last byte written, i + 8,
    // inside the file.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        // 0xC0 opens a baseline frame and 0xC2 a progressive one. Sizes are big-endian: a height
        // of 600 is stored as 0x02, 0x58.
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // marker, length (2), precision (1), height (2), width (2)
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header");
}

Bytes webp_file(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels, bool lossless) {
    std::uint8_t* output = nullptr;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const int stride = w * channels;
    std::size_t size = 0;
    if (channels == 4) {
        size = lossless ? WebPEncodeLosslessRGBA(pixels.data(), w, h, stride, &output)
                        : WebPEncodeRGBA(pixels.data(), w, h, stride, 90, &output);
    } else {
        size = lossless ? WebPEncodeLosslessRGB(pixels.data(), w, h, stride, &output)
                        : WebPEncodeRGB(pixels.data(), w, h, stride, 90, &output);
    }
    // A failed encode leaves a null pointer and size 0, which makes an empty copy here and throws
    // below.
    Bytes out(output, output + size);
    WebPFree(output);
    if (size == 0) throw std::runtime_error("webp encode failed");
    return out;
}

Bytes with_webp_lossless_size(Bytes webp, std::uint32_t width, std::uint32_t height) {
    // RIFF header (12), "VP8L" and its length (8), the signature byte 0x2F, then 14 bits of
    // width - 1 and 14 bits of height - 1, least significant first.
    if (webp.size() < 25 || webp[12] != 'V' || webp[15] != 'L' || webp[20] != 0x2F) {
        throw std::runtime_error("not a simple lossless WebP");
    }
    // Bytes 21 to 24 as one little-endian word; the last is widened first so that its shift does
    // not reach the sign bit of an int.
    std::uint32_t bits = webp[21] | (webp[22] << 8) | (webp[23] << 16) | (std::uint32_t{webp[24]} << 24);
    // The mask keeps the top four bits, which are not part of the size. For 300 x 200 the rest
    // becomes (199 << 14) | 299.
    bits = (bits & 0xF0000000u) | ((height - 1) << 14) | (width - 1);
    for (int i = 0; i < 4; ++i) webp[21 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return webp;
}

Bytes gradient(std::uint32_t width, std::uint32_t height, int channels, std::uint8_t alpha) {
    Bytes out;
    out.reserve(std::size_t{width} * height * channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Spreads 0 to 255 over the row: a width of 5 gives 0, 63, 127, 191, 255. The max
            // avoids dividing by zero when the image is one pixel wide.
            const auto r = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
            const auto g = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
            const auto b = static_cast<std::uint8_t>((x + y) % 256);
            switch (channels) {
                case 1:
                    out.push_back(r);
                    break;
                case 2:
                    out.insert(out.end(), {r, alpha});
                    break;
                case 3:
                    out.insert(out.end(), {r, g, b});
                    break;
                default:
                    out.insert(out.end(), {r, g, b, alpha});
                    break;
            }
        }
    }
    return out;
}

Bytes noise(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(std::size_t{width} * height * channels);
    // The standard fixes mt19937's output, so a seed gives the same bytes with every library; the
    // low 8 bits of each draw are kept.
    for (auto& v : out) v = static_cast<std::uint8_t>(rng());
    return out;
}

}  // namespace brix::test
