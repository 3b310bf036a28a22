// Undoing a request body's Content-Encoding (gzip, deflate, br, zstd) under a limit on the
// decoded size, so a small compressed body cannot grow without bound in memory.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace brix::http {

enum class DecodeFailure {
    kExceeded,  // the decoded body grew past the limit
    kCorrupt,   // the bytes are not a valid stream of that encoding
};

// The decoded body. An absent, "identity" or unknown encoding leaves the body as it is, and only
// the limit applies.
std::expected<std::string, DecodeFailure> decode_content(std::string_view content_encoding, std::string_view body,
                                                         std::size_t limit);

}  // namespace brix::http
