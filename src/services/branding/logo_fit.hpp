// The boxes a logo is fitted into, one per encoding attempt, and the size an image takes in a box.
#pragma once

#include <cstdint>

namespace brix::branding {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// 640 × 180 for attempt 0; each later box is 0.72 of the one before (with floors of 160 × 48),
// so the boxes run 640 × 180, 461 × 130, 332 × 94, 239 × 68.
PixelSize attempt_box(int attempt);

// The largest size with the image's aspect ratio inside the box; an image that already fits
// keeps its size, so nothing is enlarged.
PixelSize fit_into(PixelSize image, PixelSize box);

}  // namespace brix::branding
