// The checks every logo decoder makes between reading the header and allocating pixel memory,
// and the refusal texts they produce, so the three decoders refuse alike.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brix::branding {

// A decoder that could not start or read the header.
std::string header_error(std::string_view reason);
// A failure while decoding the pixels.
std::string decode_error(std::string_view reason);

// Refuses dimensions over the decoder limit, a zero dimension, or too many pixels.
std::expected<void, std::string> check_dimensions(std::uint32_t width, std::uint32_t height);

// Refuses a decoded buffer over the memory limit.
std::expected<void, std::string> check_decoded_size(std::uint32_t width, std::uint32_t height, int channels,
                                                    int bytes_per_sample);

}  // namespace brix::branding
