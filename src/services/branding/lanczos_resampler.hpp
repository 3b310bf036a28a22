// Lanczos resampling with a radius of 3, written out so the filter, its edge handling and its
// rounding are exactly ours. Each channel, alpha included, is filtered on its own; the result
// keeps the source's channel layout and depth.
#pragma once

#include <cstdint>

#include "services/branding/raster.hpp"

namespace brix::branding {

// The image scaled to width × height (both at least 1). When shrinking, the filter is widened by
// the scale factor so every source pixel contributes. Results are rounded to the nearest sample
// value and held within the sample range.
Raster resample_lanczos3(const Raster& source, std::uint32_t width, std::uint32_t height);

}  // namespace brix::branding
