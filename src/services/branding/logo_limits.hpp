// The fixed limits an uploaded logo is judged by, and the box it is fitted into. The branding
// record reports some of them to the web interface, so they live in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brix::branding {

inline constexpr std::size_t kMaxUploadBytes = 4194304;

// Decoders refuse anything wider or higher than this before touching pixel data.
inline constexpr std::uint32_t kMaxDecodeDimension = 8192;
// The whole decoded buffer, in the image's own colour type and depth.
inline constexpr std::uint64_t kMaxDecodedBytes = 64000000;
inline constexpr std::uint64_t kMaxPixels = 16000000;

inline constexpr std::uint32_t kBoxWidth = 640;
inline constexpr std::uint32_t kBoxHeight = 180;

// A stored file of at most this size ends the search for a smaller encoding.
inline constexpr std::size_t kTargetBytes = 196608;
// The last attempt's file is accepted up to this size.
inline constexpr std::size_t kHardMaxBytes = 524288;
inline constexpr int kEncodeAttempts = 4;

}  // namespace brix::branding
