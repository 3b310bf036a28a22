/*
 * Tests the resampler through properties its output must have, with no stored reference pictures:
 * flat images stay flat, equal size changes nothing, symmetry survives, overshoot is clamped and
 * channels do not mix. Each test fills a Raster sample by sample, resamples it once per target
 * size and reads the samples back by index.
 */
#include "services/branding/lanczos_resampler.hpp"

#include <gtest/gtest.h>

namespace brix::branding {
namespace {

// Samples are interleaved: channel c of pixel p is at p * channels + c. The pixel must hold at
// least `channels` values.
Raster filled(std::uint32_t width, std::uint32_t height, int channels, int bytes_per_sample,
              const std::vector<unsigned>& pixel) {
    Raster r(width, height, channels, bytes_per_sample);
    for (std::size_t p = 0; p < std::size_t{width} * height; ++p) {
        for (int c = 0; c < channels; ++c) r.set_sample(p * channels + c, pixel[c]);
    }
    return r;
}

TEST(LanczosResampler, ConstantImagesStayConstantAtEverySize) {
    const struct {
        int channels;
        int bytes;
        // Values at both ends of the range expose filter weights that do not sum exactly to one,
        // in 8-bit and 16-bit samples.
        std::vector<unsigned> pixel;
    } images[] = {{4, 1, {0, 255, 37, 200}}, {3, 1, {255, 255, 255}}, {1, 2, {65535}}, {2, 2, {12345, 0}}};
    // Covers shrinking, the source's own size, and 100x7, which enlarges the width while it
    // shrinks the height.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {3, 2}, {17, 5}, {40, 30}, {64, 48}, {100, 7}};
    for (const auto& image : images) {
        const Raster source = filled(64, 48, image.channels, image.bytes, image.pixel);
        for (const auto& [w, h] : sizes) {
            const Raster out = resample_lanczos3(source, w, h);
            ASSERT_EQ(out.width(), w);
            ASSERT_EQ(out.height(), h);
            ASSERT_EQ(out.channels(), image.channels);
            ASSERT_EQ(out.bytes_per_sample(), image.bytes);
            for (std::size_t i = 0; i < std::size_t{w} * h * image.channels; ++i) {
                ASSERT_EQ(out.sample(i), image.pixel[i % image.channels]) << w << "x" << h << " sample " << i;
            }
        }
    }
}

TEST(LanczosResampler, SameSizeIsTheIdentity) {
    Raster source(9, 4, 1, 1);
    // Gives 0, 7, 14 up to 245, all different, so a shift by even one sample would show.
    for (std::size_t i = 0; i < 36; ++i) source.set_sample(i, static_cast<unsigned>(i * 7 % 256));
    const Raster out = resample_lanczos3(source, 9, 4);
    for (std::size_t i = 0; i < 36; ++i) EXPECT_EQ(out.sample(i), source.sample(i)) << i;
}

TEST(LanczosResampler, MirroredInputGivesMirroredOutput) {
    // Catches a filter placed half a pixel off centre.
    Raster source(30, 1, 1, 1);
    for (std::uint32_t x = 0; x < 15; ++x) {
        const unsigned v = (x * 37) % 256;
        source.set_sample(x, v);
        source.set_sample(29 - x, v);
    }
    // 30 to 12 is a ratio of 2.5, so output centres fall between source samples and a misplaced
    // filter breaks the symmetry.
    const Raster out = resample_lanczos3(source, 12, 1);
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(out.sample(x), out.sample(11 - x)) << x;
}

TEST(LanczosResampler, RingingIsClampedNotWrapped) {
    // A hard black-to-white edge makes the filter overshoot both ways; the overshoot must clamp
    // to 0 and 255 instead of wrapping round to the other end of the range.
    Raster source(60, 3, 1, 1);
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 30; x < 60; ++x) source.set_sample(y * 60 + x, 255);
    }
    const Raster out = resample_lanczos3(source, 20, 1);
    // The edge at source column 30 maps to output column 10. Columns 8 to 11 are too close to it
    // to be judged. A wrapped undershoot of -3 would read 253 and fail the limit of 10.
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_LE(out.sample(x), 10u) << x;
    for (std::uint32_t x = 12; x < 20; ++x) EXPECT_GE(out.sample(x), 245u) << x;
}

TEST(LanczosResampler, ChannelsAreFilteredIndependently) {
    // Colour under varying alpha is not weighted by alpha: a constant colour stays exact.
    Raster source(40, 20, 4, 1);
    for (std::size_t p = 0; p < 800; ++p) {
        source.set_sample(p * 4 + 0, 10);
        source.set_sample(p * 4 + 1, 20);
        source.set_sample(p * 4 + 2, 30);
        // Every third pixel is fully transparent, so weighting by alpha would disturb the sums
        // behind the colours.
        source.set_sample(p * 4 + 3, (p % 3 == 0) ? 0 : 255);
    }
    const Raster out = resample_lanczos3(source, 13, 7);
    for (std::size_t p = 0; p < 13 * 7; ++p) {
        EXPECT_EQ(out.sample(p * 4 + 0), 10u);
        EXPECT_EQ(out.sample(p * 4 + 1), 20u);
        EXPECT_EQ(out.sample(p * 4 + 2), 30u);
    }
}

}  // namespace
}  // namespace brix::branding
