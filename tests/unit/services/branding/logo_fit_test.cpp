/*
 * Fixes the arithmetic that sizes a logo: attempt_box gives a smaller box for each further
 * attempt, and fit_into scales an image down into such a box.
 */
#include "services/branding/logo_fit.hpp"

#include <gtest/gtest.h>

namespace brix::branding {
namespace {

TEST(LogoFit, BoxesShrinkPerAttempt) {
    // The sizes match 0.72 times the previous box, rounded: 130 x 0.72 = 93.6 gives 94.
    EXPECT_EQ(attempt_box(0), (PixelSize{640, 180}));
    EXPECT_EQ(attempt_box(1), (PixelSize{461, 130}));
    EXPECT_EQ(attempt_box(2), (PixelSize{332, 94}));
    EXPECT_EQ(attempt_box(3), (PixelSize{239, 68}));
}

TEST(LogoFit, FitKeepsAspectAndNeverEnlarges) {
    // The tighter side sets one factor for both: 2000x500 in 640x180 takes 0.32, not 0.36, and
    // becomes 640x160.
    const struct {
        PixelSize image;
        PixelSize box;
        PixelSize fitted;
    } cases[] = {
        {{2000, 500}, {640, 180}, {640, 160}}, {{2000, 500}, {239, 68}, {239, 60}},
        {{100, 50}, {640, 180}, {100, 50}},    {{640, 180}, {640, 180}, {640, 180}},
        {{641, 180}, {640, 180}, {640, 180}},  // 179.72 rounds up
        {{300, 100}, {640, 180}, {300, 100}},  {{1000, 1000}, {640, 180}, {180, 180}},
        {{1, 8000}, {640, 180}, {1, 180}},  // never narrower than one pixel
        {{8000, 3}, {461, 130}, {461, 1}},     {{4000, 3000}, {640, 180}, {240, 180}},
        {{1283, 361}, {640, 180}, {640, 180}},  // 361 × 0.4988 = 180.08
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_into(c.image, c.box), c.fitted) << c.image.width << "x" << c.image.height;
    }
}

}  // namespace
}  // namespace brix::branding
