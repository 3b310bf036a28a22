#include "services/branding/logo_fit.hpp"

#include <algorithm>
#include <cmath>

#include "services/branding/logo_limits.hpp"

namespace brix::branding {
namespace {

// The box shrinks in single precision, rounded half away from zero; the sizes it produces are
// what clients are told to expect.
std::uint32_t shrink(std::uint32_t side, std::uint32_t floor_value) {
    const float scaled = 0.72f * static_cast<float>(side);
    return std::max(floor_value, static_cast<std::uint32_t>(std::lround(scaled)));
}

std::uint32_t scale_side(std::uint32_t side, double factor) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(side * factor)));
}

}  // namespace

PixelSize attempt_box(int attempt) {
    PixelSize box{kBoxWidth, kBoxHeight};
    for (int i = 0; i < attempt; ++i) box = {shrink(box.width, 160), shrink(box.height, 48)};
    return box;
}

PixelSize fit_into(PixelSize image, PixelSize box) {
    if (image.width <= box.width && image.height <= box.height) return image;
    const double factor =
        std::min(static_cast<double>(box.width) / image.width, static_cast<double>(box.height) / image.height);
    return {scale_side(image.width, factor), scale_side(image.height, factor)};
}

}  // namespace brix::branding
