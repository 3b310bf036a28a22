/*
 * Feeds generated PNG, JPEG and WebP files to the decoders. The first two tests call each decoder
 * directly and compare layout and, where the format is lossless, every byte. The others go through
 * process_logo, which picks the decoder itself, and judge refusals by their text: oversized
 * headers, files cut short, random damage and a broken checksum.
 */
#include "services/branding/png_codec.hpp"

#include <gtest/gtest.h>

#include <random>

#include "services/branding/jpeg_codec.hpp"
#include "services/branding/logo_processor.hpp"
#include "services/branding/webp_decoder.hpp"
#include "support/test_images.hpp"

namespace brix::branding {
namespace {

using test::Bytes;

// Both prefixes end in ": " and are followed by a reason. The limits test uses that ending to tell
// a prefix from a complete message.
constexpr std::string_view kHeaderPrefix = "logo image dimensions are invalid or too large: ";
constexpr std::string_view kDecodePrefix = "logo image could not be decoded: ";

// Copies the rows as one contiguous block, so the result can be compared directly with the bytes
// an image was encoded from.
Bytes raster_bytes(const Raster& r) {
    return Bytes(r.data(), r.data() + r.row_bytes() * r.height());
}

TEST(LogoDecoders, PngKeepsLayoutAndDepth) {
    const auto rgba = test::gradient(7, 5, 4, 128);
    const auto decoded = decode_png(test::png_file(7, 5, 4, rgba));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->channels(), 4);
    EXPECT_EQ(decoded->bytes_per_sample(), 1);
    EXPECT_EQ(raster_bytes(*decoded), rgba);

    const auto grey = test::gradient(9, 3, 1);
    const auto decoded_grey = decode_png(test::png_file(9, 3, 1, grey));
    ASSERT_TRUE(decoded_grey) << decoded_grey.error();
    // Grey must stay a single channel and not be expanded to RGB.
    EXPECT_EQ(decoded_grey->channels(), 1);
    EXPECT_EQ(raster_bytes(*decoded_grey), grey);

    // Values such as 1000 (0x03E8) expose swapped bytes, which would read 59395. 65534 beside
    // 65535 exposes a reduction to 8 bits.
    const std::vector<std::uint16_t> samples = {0, 1000, 65535, 40000, 300, 65534, 7, 8};
    const auto decoded16 = decode_png(test::png16_file(4, 2, 1, samples));
    ASSERT_TRUE(decoded16) << decoded16.error();
    EXPECT_EQ(decoded16->bytes_per_sample(), 2);
    EXPECT_EQ(decoded16->channels(), 1);
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(decoded16->sample(i), samples[i]) << i;
}

TEST(LogoDecoders, JpegAndWebpDecode) {
    const auto grey = decode_jpeg(test::jpeg_file(16, 8, 1, test::gradient(16, 8, 1)));
    ASSERT_TRUE(grey) << grey.error();
    // JPEG does not preserve exact values, so only the shape is checked, as for the lossy WebP
    // below.
    EXPECT_EQ(grey->channels(), 1);
    EXPECT_EQ(grey->width(), 16u);

    const auto colour = decode_jpeg(test::jpeg_file(33, 17, 3, test::gradient(33, 17, 3)));
    ASSERT_TRUE(colour) << colour.error();
    EXPECT_EQ(colour->channels(), 3);
    EXPECT_EQ(colour->height(), 17u);

    const auto rgba = test::gradient(11, 6, 4, 77);
    const auto lossless = decode_webp(test::webp_file(11, 6, 4, rgba, true));
    ASSERT_TRUE(lossless) << lossless.error();
    EXPECT_EQ(lossless->channels(), 4);
    EXPECT_EQ(raster_bytes(*lossless), rgba);

    const auto lossy = decode_webp(test::webp_file(20, 10, 3, test::gradient(20, 10, 3), false));
    ASSERT_TRUE(lossy) << lossy.error();
    EXPECT_EQ(lossy->channels(), 3);
    EXPECT_EQ(lossy->width(), 20u);
}

// Each file declares a size in its header and carries almost no data, so a decoder that
// allocated before checking would need hundreds of megabytes.
TEST(LogoDecoders, LimitsAreCheckedOnTheHeader) {
    // Real small files whose declared size is rewritten in the table below, so everything else in
    // them stays well formed.
    const auto tiny_jpeg = test::jpeg_file(8, 8, 3, test::gradient(8, 8, 3));
    const auto tiny_webp = test::webp_file(8, 8, 4, test::gradient(8, 8, 4, 10), true);
    const std::string pixels = "logo image is too large in pixels";
    // 8193 is one over the longest side allowed. 8192 x 1953 is 15998976 pixels and passes the
    // header checks, failing only for lack of data, whereas 5000 x 4000 is 20000000 and is refused
    // for its pixel count.
    const struct {
        const char* name;
        Bytes file;
        std::string expected;  // the whole text, or a prefix ending in ": "
    } cases[] = {
        {"png wide", test::png_header_only(9000, 10, 8, 6), std::string(kHeaderPrefix)},
        {"png high", test::png_header_only(10, 8193, 8, 2), std::string(kHeaderPrefix)},
        {"png at limit", test::png_header_only(8192, 1953, 8, 0), std::string(kDecodePrefix)},  // no pixel data
        {"png pixels", test::png_header_only(5000, 4000, 8, 6), pixels},
        {"png zero", test::png_header_only(0, 10, 8, 6), std::string(kHeaderPrefix)},
        {"png 16-bit memory", test::png_header_only(4000, 2100, 16, 6), std::string(kDecodePrefix)},
        {"jpeg wide", test::with_jpeg_size(tiny_jpeg, 9000, 10), std::string(kHeaderPrefix)},
        {"jpeg pixels", test::with_jpeg_size(tiny_jpeg, 5000, 4000), pixels},
        {"jpeg zero", test::with_jpeg_size(tiny_jpeg, 0, 8), std::string(kHeaderPrefix)},
        {"webp wide", test::with_webp_lossless_size(tiny_webp, 9000, 10), std::string(kHeaderPrefix)},
        {"webp pixels", test::with_webp_lossless_size(tiny_webp, 5000, 4000), pixels},
    };
    for (const auto& c : cases) {
        const auto result = process_logo(c.file);
        ASSERT_FALSE(result) << c.name;
        if (c.expected.ends_with(": ")) {
            EXPECT_TRUE(result.error().starts_with(c.expected)) << c.name << ": " << result.error();
            // Strictly longer than the prefix, so a message that ends at the colon fails.
            EXPECT_GT(result.error().size(), c.expected.size()) << c.name << ": the reason is missing";
        } else {
            EXPECT_EQ(result.error(), c.expected) << c.name;
        }
    }
}

TEST(LogoDecoders, MemoryLimitNamesTheNeed) {
    // 4000 × 2100 × 4 channels × 2 bytes = 67200000 bytes, above 64000000, with only 8400000 pixels.
    const auto result = process_logo(test::png_header_only(4000, 2100, 16, 6));
    ASSERT_FALSE(result);
    // The whole text is compared here, where the table above checks only the prefix for the same
    // file.
    EXPECT_EQ(result.error(),
              "logo image could not be decoded: decoded image needs 67200000 bytes, over the limit of 64000000");
}

// A closed list of the texts a bad input may produce. Any other error, even a sensible one, fails
// the tests that use it, so a new refusal text has to be added here.
bool is_refusal(const std::string& text) {
    return text.starts_with(kHeaderPrefix) || text.starts_with(kDecodePrefix) ||
           text == "logo image dimensions are invalid" || text == "logo image is too large in pixels" ||
           text == "logo image format could not be detected" || text == "logo must be PNG, JPEG, or WebP";
}

std::vector<std::pair<const char*, Bytes>> sample_files() {
    return {
        {"png", test::png_file(24, 16, 4, test::noise(24, 16, 4))},
        {"png grey", test::png_file(24, 16, 1, test::gradient(24, 16, 1))},
        {"jpeg", test::jpeg_file(24, 16, 3, test::noise(24, 16, 3))},
        {"webp lossless", test::webp_file(24, 16, 4, test::noise(24, 16, 4), true)},
        {"webp lossy", test::webp_file(24, 16, 3, test::noise(24, 16, 3), false)},
    };
}

// The bound adds 16 to the length instead of subtracting it from the size, which would wrap for a
// file under 16 bytes. A 100-byte file is cut at every length from 1 to 83.
TEST(LogoDecoders, TruncatedFilesAreRefused) {
    for (const auto& [name, file] : sample_files()) {
        // Cutting anywhere from inside the signature to just before the end must be refused;
        // the last bytes of some formats are trailers the pixels do not need, so stop short of them.
        for (std::size_t length = 1; length + 16 < file.size(); ++length) {
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
            const auto result = process_logo(cut);
            ASSERT_FALSE(result) << name << " cut at " << length;
            EXPECT_TRUE(is_refusal(result.error())) << name << " cut at " << length << ": " << result.error();
        }
    }
}

// Damaged files must never crash or read out of bounds (the tests run under AddressSanitizer);
// the decoder either refuses them or decodes some picture.
TEST(LogoDecoders, CorruptedFilesNeverCrash) {
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const auto& [name, file] : sample_files()) {
        for (int round = 0; round < 300; ++round) {
            // Each round starts from the intact file, so damage does not build up.
            Bytes damaged = file;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < flips; ++i) {
                // Leave the signature alone so the damage reaches the decoder.
                const std::size_t at = 12 + rng() % (damaged.size() - 12);
                // The new byte is random and may equal the old one, so a round can leave the file
                // unchanged. That is one reason why success is accepted below.
                damaged[at] = static_cast<std::uint8_t>(rng());
            }
            const auto result = process_logo(damaged);
            if (!result) {
                EXPECT_TRUE(is_refusal(result.error())) << name << ": " << result.error();
            }
        }
    }
}

TEST(LogoDecoders, CorruptPngChecksumIsRefused) {
    auto file = test::png_file(24, 16, 4, test::noise(24, 16, 4));
    // XOR with a non-zero value always changes the byte, unlike a random overwrite, so the
    // checksum cannot match. Noise compresses badly, so the image data fills the middle of the
    // file.
    file[file.size() / 2] ^= 0x55;  // inside the image data, which is checksummed
    const auto result = process_logo(file);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(kDecodePrefix)) << result.error();
}

}  // namespace
}  // namespace brix::branding
