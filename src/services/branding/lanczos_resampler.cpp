/*
 * Scales an image in two one-dimensional passes, which costs far less than weighing a square of
 * source pixels for each output pixel. compute_taps works out, once per axis, which source
 * positions feed each output position and with what weight. The horizontal pass writes a float
 * image of the target width and source height, and the vertical pass turns that into the result.
 * Staying in floats between the passes avoids rounding twice and keeps values outside the sample
 * range until the final clamp.
 */
#include "services/branding/lanczos_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace brix::branding {
namespace {

constexpr double kRadius = 3.0;

// Must not be called with 0, where it would divide 0 by 0; lanczos3 handles that point itself.
double sinc(double x) {
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// The weight is 1 at the centre, practically 0 at other whole distances, and negative in between
// for some: at 1.5 it is about -0.135. Those negative parts keep edges sharp but can push results
// beyond the sample range.
double lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (std::abs(x) >= kRadius) return 0.0;
    return sinc(x) * sinc(x / kRadius);
}

// The source taps and their normalised weights for each output position along one axis.
struct Taps {
    std::vector<std::uint32_t> first;  // first source index per output position
    std::vector<std::uint32_t> count;
    std::vector<float> weights;       // count[i] weights per output position, concatenated
    std::vector<std::size_t> offset;  // where output position i's weights start
};

// Going from 100 to 50 gives ratio 2, stretch 2 and support 6. Output 10 then has its centre at 21
// and reads sources 15 to 26, twelve taps. Going from 50 to 100, stretch stays 1 and support 3, so
// output 10 has its centre at 5.25 and reads sources 2 to 8.
Taps compute_taps(std::uint32_t source_size, std::uint32_t target_size) {
    Taps taps;
    taps.first.resize(target_size);
    taps.count.resize(target_size);
    taps.offset.resize(target_size);
    const double ratio = static_cast<double>(source_size) / target_size;
    const double stretch = std::max(ratio, 1.0);  // widen the filter when shrinking
    const double support = kRadius * stretch;
    std::vector<double> raw;
    for (std::uint32_t i = 0; i < target_size; ++i) {
        // Pixel centres: output i covers source coordinates around (i + 0.5) × ratio.
        const double center = (i + 0.5) * ratio;
        // The window is cut off at the image borders, so positions near an edge get fewer taps; no
        // pixels are made up outside the image. hi is one past the last source index.
        const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
        const auto hi = static_cast<std::int64_t>(std::min<double>(source_size, std::ceil(center + support)));
        raw.clear();
        double sum = 0;
        for (std::int64_t j = lo; j < hi; ++j) {
            // Measures from the centre of the source pixel and divides by stretch to get back to
            // the filter's own scale. In the 100 to 50 case, source 15 for output 10 lies at (15.5
            // - 21) / 2 = -2.75.
            const double w = lanczos3((static_cast<double>(j) + 0.5 - center) / stretch);
            raw.push_back(w);
            sum += w;
        }
        taps.first[i] = static_cast<std::uint32_t>(lo);
        taps.offset[i] = taps.weights.size();
        if (sum == 0.0) {
            // Cannot happen for the sizes used here; fall back to the nearest pixel rather than divide by 0.
            const auto nearest = std::min<std::int64_t>(static_cast<std::int64_t>(center), source_size - 1);
            taps.first[i] = static_cast<std::uint32_t>(nearest);
            taps.count[i] = 1;
            taps.weights.push_back(1.0f);
            continue;
        }
        taps.count[i] = static_cast<std::uint32_t>(raw.size());
        // Dividing by the sum makes the weights of each output position add up to 1. A flat area
        // therefore keeps its value, including at the borders where part of the window is missing.
        for (double w : raw) taps.weights.push_back(static_cast<float>(w / sum));
    }
    return taps;
}

}  // namespace

// The source may have at most four channels, the size of the per-pixel accumulator in the
// horizontal pass.
Raster resample_lanczos3(const Raster& source, std::uint32_t width, std::uint32_t height) {
    const int channels = source.channels();
    const Taps across = compute_taps(source.width(), width);
    const Taps down = compute_taps(source.height(), height);

    // Horizontal pass into floats at the target width and the source height.
    const std::size_t source_row_samples = std::size_t{source.width()} * channels;
    const std::size_t row_samples = std::size_t{width} * channels;
    // This buffer grows with the source height: a 2000 x 1000 RGBA image scaled to a width of 640
    // needs 640 x 4 x 1000 floats, about 10 MB.
    std::vector<float> middle(row_samples * source.height());
    std::vector<float> line(source_row_samples);
    for (std::uint32_t y = 0; y < source.height(); ++y) {
        const std::size_t row_start = std::size_t{y} * source_row_samples;
        // Each row is converted to floats once, as neighbouring output pixels read many of the
        // same samples.
        for (std::size_t i = 0; i < source_row_samples; ++i) line[i] = static_cast<float>(source.sample(row_start + i));
        float* out = middle.data() + std::size_t{y} * row_samples;
        for (std::uint32_t x = 0; x < width; ++x) {
            const float* w = across.weights.data() + across.offset[x];
            // Tap positions count pixels while the line holds interleaved samples, hence the
            // factor of channels.
            const float* in = line.data() + std::size_t{across.first[x]} * channels;
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t k = 0; k < across.count[x]; ++k) {
                for (int c = 0; c < channels; ++c) acc[c] += w[k] * in[std::size_t{k} * channels + c];
            }
            for (int c = 0; c < channels; ++c) out[std::size_t{x} * channels + c] = acc[c];
        }
    }

    // Vertical pass, rounded and clamped into the source's depth.
    Raster result(width, height, channels, source.bytes_per_sample());
    const float max_value = static_cast<float>(source.max_sample());
    std::vector<float> acc(row_samples);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The vertical pass adds up whole weighted rows instead of walking down single columns, so
        // memory is read in order. The accumulator is reused and must be cleared for every output
        // row.
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = down.weights.data() + down.offset[y];
        for (std::uint32_t k = 0; k < down.count[y]; ++k) {
            const float* in = middle.data() + (std::size_t{down.first[y]} + k) * row_samples;
            for (std::size_t i = 0; i < row_samples; ++i) acc[i] += w[k] * in[i];
        }
        for (std::size_t i = 0; i < row_samples; ++i) {
            // Clamping has to come before the conversion to unsigned, where a negative value would
            // wrap. With a maximum of 255, -7.3 becomes 0 and 258.6 becomes 255.
            const float clamped = std::clamp(acc[i], 0.0f, max_value);
            result.set_sample(std::size_t{y} * row_samples + i, static_cast<unsigned>(std::lround(clamped)));
        }
    }
    return result;
}

}  // namespace brix::branding
