// A decoded image in memory: interleaved samples in the image's own channel layout (grey,
// grey + alpha, RGB or RGBA) and depth (8 or 16 bits), so decoding never widens a buffer
// beyond what the file holds and the memory limit is judged on the image as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brix::branding {

class Raster {
public:
    // channels 1 to 4; bytes_per_sample 1 or 2. The samples start zeroed; 16-bit samples are kept
    // in big-endian byte order, as PNG stores them.
    Raster(std::uint32_t width, std::uint32_t height, int channels, int bytes_per_sample);

    // The buffer size such an image needs, computed without overflow.
    static std::uint64_t byte_size(std::uint32_t width, std::uint32_t height, int channels, int bytes_per_sample);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    int channels() const { return channels_; }
    int bytes_per_sample() const { return bytes_per_sample_; }
    bool has_alpha() const { return channels_ == 2 || channels_ == 4; }
    // 255 or 65535.
    unsigned max_sample() const { return bytes_per_sample_ == 1 ? 0xFFu : 0xFFFFu; }

    std::size_t row_bytes() const { return std::size_t{width_} * channels_ * bytes_per_sample_; }
    std::uint8_t* row(std::uint32_t y) { return data_.data() + y * row_bytes(); }
    const std::uint8_t* row(std::uint32_t y) const { return data_.data() + y * row_bytes(); }
    std::uint8_t* data() { return data_.data(); }
    const std::uint8_t* data() const { return data_.data(); }

    // Sample number i of the whole buffer (pixel index × channels + channel).
    unsigned sample(std::size_t i) const {
        return bytes_per_sample_ == 1 ? data_[i] : (unsigned{data_[2 * i]} << 8) | data_[2 * i + 1];
    }
    void set_sample(std::size_t i, unsigned value) {
        if (bytes_per_sample_ == 1) {
            data_[i] = static_cast<std::uint8_t>(value);
        } else {
            data_[2 * i] = static_cast<std::uint8_t>(value >> 8);
            data_[2 * i + 1] = static_cast<std::uint8_t>(value);
        }
    }

    // The same picture as 8-bit RGBA; grey is spread to the three colours, and a missing alpha
    // channel becomes 255.
    Raster to_rgba8() const;
    // True when every pixel's alpha is at its maximum (always true without an alpha channel).
    bool is_opaque() const;

private:
    std::uint32_t width_;
    std::uint32_t height_;
    int channels_;
    int bytes_per_sample_;
    std::vector<std::uint8_t> data_;
};

}  // namespace brix::branding
