/*
 * Checks the path from uploaded image bytes to the stored logo: decode, fit into a box, encode,
 * and try again smaller while the file is over the target size. The LogoProcessor tests run
 * process_logo or one encoding attempt on generated images and read the result's own header, so
 * the reported size and format are compared with the real bytes. The SizeTargetLoop tests replace
 * the encoder by one that returns chosen file sizes, which pins the limits to the byte.
 * Transparency decides between PNG and JPEG; the format of the upload does not.
 */
#include "services/branding/logo_processor.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "services/branding/logo_fit.hpp"
#include "support/test_images.hpp"

namespace brix::branding {
namespace {

using test::Bytes;

struct Header {
    int width = 0;
    int height = 0;
};

Header jpeg_header(const Bytes& jpeg) {
    tjhandle handle = tjInitDecompress();
    Header h;
    int subsampling = 0;
    int colorspace = 0;
    // The header is parsed without decoding pixels. A failed parse is recorded as a test failure
    // and leaves the sizes at zero, so the caller's comparisons fail too.
    EXPECT_EQ(tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &h.width, &h.height, &subsampling, &colorspace), 0);
    tjDestroy(handle);
    return h;
}

// Width, height, bit depth, colour type and interlace method from the IHDR chunk.
std::tuple<std::uint32_t, std::uint32_t, int, int, int> png_header(const Bytes& png) {
    // PNG numbers are big-endian. The top byte is widened to unsigned first, because shifting it
    // by 24 as a plain int could reach the sign bit.
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    // The signature takes 8 bytes and the chunk's length and type 4 each, so the width starts at
    // 16 and the height at 20. Depth and colour type follow at 24 and 25; the interlace method is
    // at 28.
    return {be32(16), be32(20), png[24], png[25], png[28]};
}

// Looks for the FF C0 marker that starts a baseline frame; a progressive file has FF C2 instead.
// Compressed pixel data does not produce this pair, since an FF there is followed by 00 or a
// restart marker.
bool is_baseline_jpeg(const Bytes& jpeg) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return true;
    }
    return false;
}

TEST(LogoProcessor, OpaquePngBecomesFittedJpeg) {
    const auto upload = test::png_file(2000, 500, 3, test::gradient(2000, 500, 3));
    const auto logo = process_logo(upload);
    ASSERT_TRUE(logo) << logo.error();
    EXPECT_EQ(logo->extension, "jpg");
    EXPECT_EQ(logo->content_type, "image/jpeg");
    // The width is the tighter limit: 640 / 2000 is 0.32 and 180 / 500 is 0.36. With the smaller
    // factor, 500 becomes 160.
    EXPECT_EQ(logo->width, 640u);
    EXPECT_EQ(logo->height, 160u);
    EXPECT_TRUE(logo->compressed);
    EXPECT_TRUE(is_baseline_jpeg(logo->bytes));
    const auto h = jpeg_header(logo->bytes);
    EXPECT_EQ(h.width, 640);
    EXPECT_EQ(h.height, 160);
}

TEST(LogoProcessor, OneTransparentPixelKeepsPngAtItsSize) {
    auto pixels = test::gradient(300, 100, 4);
    // This is the alpha sample of column 150 in row 50. A single value below 255 is enough to keep
    // the alpha channel and so the PNG format.
    pixels[(50 * 300 + 150) * 4 + 3] = 128;
    const auto upload = test::png_file(300, 100, 4, pixels);
    const auto logo = process_logo(upload);
    ASSERT_TRUE(logo) << logo.error();
    EXPECT_EQ(logo->extension, "png");
    EXPECT_EQ(logo->content_type, "image/png");
    EXPECT_EQ(logo->width, 300u);
    EXPECT_EQ(logo->height, 100u);
    // The pixel size is unchanged here, so the flag depends on the byte counts alone.
    EXPECT_EQ(logo->compressed, logo->bytes.size() < upload.size());
    // Expected are 8 bits per sample, colour type 6 (RGB with alpha) and no interlacing.
    EXPECT_EQ(png_header(logo->bytes), std::make_tuple(300u, 100u, 8, 6, 0));
}

TEST(LogoProcessor, SmallImagesAreNotEnlarged) {
    // Both sides already fit into 640 × 180. Filling the box would need a factor of 3.6, so the
    // scale has to stop at 1.
    const auto logo = process_logo(test::jpeg_file(100, 50, 3, test::gradient(100, 50, 3)));
    ASSERT_TRUE(logo) << logo.error();
    EXPECT_EQ(logo->extension, "jpg");
    EXPECT_EQ(logo->width, 100u);
    EXPECT_EQ(logo->height, 50u);
}

TEST(LogoProcessor, OutputFormatFollowsTransparency) {
    // Having an alpha channel is not enough for PNG: alpha 255 throughout gives JPEG, while 254
    // gives PNG. The 16-bit rows do the same with 65535 as the opaque value.
    const struct {
        const char* name;
        Bytes upload;
        const char* extension;
    } cases[] = {
        {"grey png", test::png_file(50, 20, 1, test::gradient(50, 20, 1)), "jpg"},
        {"opaque grey+alpha png", test::png_file(50, 20, 2, test::gradient(50, 20, 2, 255)), "jpg"},
        {"translucent grey+alpha png", test::png_file(50, 20, 2, test::gradient(50, 20, 2, 254)), "png"},
        {"16-bit translucent png", test::png16_file(3, 1, 4, {1, 2, 3, 65535, 9, 9, 9, 0, 0, 0, 0, 30000}), "png"},
        {"16-bit opaque png", test::png16_file(2, 1, 4, {1, 2, 3, 65535, 9, 9, 9, 65535}), "jpg"},
        {"lossless webp with alpha", test::webp_file(30, 10, 4, test::gradient(30, 10, 4, 0), true), "png"},
        {"lossy opaque webp", test::webp_file(30, 10, 3, test::gradient(30, 10, 3), false), "jpg"},
        {"grey jpeg", test::jpeg_file(30, 10, 1, test::gradient(30, 10, 1)), "jpg"},
    };
    for (const auto& c : cases) {
        const auto logo = process_logo(c.upload);
        ASSERT_TRUE(logo) << c.name << ": " << logo.error();
        EXPECT_EQ(logo->extension, c.extension) << c.name;
        if (logo->extension == "png") {
            // Grey uploads with transparency are also stored as RGB with alpha, so the colour type
            // is 6 in every PNG case.
            EXPECT_EQ(std::get<3>(png_header(logo->bytes)), 6) << c.name;
        }
    }
}

TEST(LogoProcessor, JpegQualityDropsByEightPerAttempt) {
    Raster rgba(64, 32, 4, 1);
    const auto pixels = test::noise(64, 32, 4);
    std::copy(pixels.begin(), pixels.end(), rgba.data());
    // The noise also fills the alpha samples. Setting them to 255 makes the raster opaque, so that
    // the encoder chooses JPEG.
    for (std::size_t p = 0; p < 64 * 32; ++p) rgba.set_sample(p * 4 + 3, 255);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const auto encoded = encode_logo_attempt(rgba, attempt);
        ASSERT_TRUE(encoded) << encoded.error();
        // The same encoder at the expected quality gives the same bytes.
        tjhandle handle = tjInitCompress();
        // The null buffer lets TurboJPEG allocate the output, which must then be released with
        // tjFree. The expected qualities are 84, 76, 68 and 60, and a pitch of 0 means rows
        // without padding.
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(
            tjCompress2(handle, rgba.data(), 64, 0, 32, TJPF_RGBX, &buffer, &size, TJSAMP_420, 84 - 8 * attempt, 0), 0);
        EXPECT_EQ(encoded->bytes, Bytes(buffer, buffer + size)) << "attempt " << attempt;
        tjFree(buffer);
        tjDestroy(handle);
    }
}

// The attempts loop with an encoder that reports chosen file sizes, since no real image this
// small can reach the hard maximum.
class SizeTargetLoop : public testing::Test {
protected:
    // sizes holds one file size per attempt. An attempt past the end of the list makes at() throw,
    // so a loop that runs too long fails the test.
    std::expected<LogoCandidate, std::string> run(std::vector<std::size_t> sizes, std::size_t upload_bytes = 1000000) {
        seen_.clear();
        return fit_and_encode(
            source_, upload_bytes,
            [&, sizes](const Raster& rgba, int attempt) -> std::expected<EncodedLogo, std::string> {
                seen_.push_back({rgba.width(), rgba.height()});
                // The source has three channels, yet the encoder must be handed RGBA.
                EXPECT_EQ(rgba.channels(), 4);
                return EncodedLogo{Bytes(sizes.at(static_cast<std::size_t>(attempt)), 0), "jpg", "image/jpeg"};
            });
    }

    Raster source_{2000, 500, 3, 1};
    std::vector<PixelSize> seen_;
};

TEST_F(SizeTargetLoop, StopsAtTheFirstFileWithinTheTarget) {
    // 196608 is 192 × 1024, and a file of exactly that size is accepted at once.
    auto logo = run({196608});
    ASSERT_TRUE(logo);
    EXPECT_EQ(seen_, (std::vector<PixelSize>{{640, 160}}));

    // One byte more forces a second attempt in a smaller box. The width 461 gives a height of 461
    // × 500 / 2000 = 115.25, rounded to 115.
    logo = run({196609, 150000});
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->width, 461u);
    EXPECT_EQ(logo->height, 115u);
    EXPECT_EQ(logo->bytes.size(), 150000u);
}

TEST_F(SizeTargetLoop, FourthAttemptIsAcceptedUpToTheHardMaximum) {
    auto logo = run({300000, 300000, 300000, 300000});
    ASSERT_TRUE(logo);
    // Each width is about 0.72 of the one before. The last height is 239 / 4 = 59.75, rounded up
    // to 60.
    EXPECT_EQ(seen_, (std::vector<PixelSize>{{640, 160}, {461, 115}, {332, 83}, {239, 60}}));
    EXPECT_EQ(logo->width, 239u);
    EXPECT_EQ(logo->bytes.size(), 300000u);

    // 524288 is 512 × 1024 and still allowed. Earlier files above this maximum do not end the
    // loop; only the fourth is held to it.
    EXPECT_TRUE(run({600000, 600000, 600000, 524288}));
    const auto refused = run({600000, 600000, 600000, 600000});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "logo remains too large after compression (600000 bytes, max 524288)");
}

TEST_F(SizeTargetLoop, CompressedWhenSmallerInPixelsOrBytes) {
    source_ = Raster(100, 50, 4, 1);
    // A 100 × 50 image is not resized, so equal byte counts mean not compressed, and one byte less
    // means compressed.
    EXPECT_FALSE(run({5000}, 5000)->compressed);
    EXPECT_TRUE(run({4999}, 5000)->compressed);
    // At 641 pixels the image is one too wide and gets resized. That counts as compressed even
    // though 9000 bytes is more than the upload's 5000.
    source_ = Raster(641, 50, 4, 1);
    EXPECT_TRUE(run({9000}, 5000)->compressed);
}

TEST_F(SizeTargetLoop, EncoderFailureIsTheAnswer) {
    // The encoder's message has to come back unchanged, without a prefix and without further
    // attempts hiding it.
    const auto result = fit_and_encode(source_, 10, [](const Raster&, int) -> std::expected<EncodedLogo, std::string> {
        return std::unexpected("logo PNG encode failed: boom");
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "logo PNG encode failed: boom");
}

TEST(LogoProcessor, HardToCompressPngShrinksUntilWithinTarget) {
    // Noise with transparency at exactly the first box: far above the target as PNG at 640 × 180.
    const auto upload = test::png_file(640, 180, 4, test::noise(640, 180, 4));
    const auto logo = process_logo(upload);
    ASSERT_TRUE(logo) << logo.error();
    EXPECT_EQ(logo->extension, "png");
    EXPECT_LE(logo->bytes.size(), 196608u);
    EXPECT_LT(logo->width, 640u);
    const PixelSize stored{logo->width, logo->height};
    const PixelSize upload_size{640, 180};
    // How far noise shrinks depends on the PNG compressor, so any of the three later boxes will
    // do. Attempt 0 would be the full 640 × 180.
    EXPECT_TRUE(stored == fit_into(upload_size, attempt_box(1)) || stored == fit_into(upload_size, attempt_box(2)) ||
                stored == fit_into(upload_size, attempt_box(3)))
        << stored.width << "x" << stored.height;
    EXPECT_TRUE(logo->compressed);
}

}  // namespace
}  // namespace brix::branding
