// The result of processing an upload: the file that will be installed and what it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brix::branding {

struct LogoCandidate {
    std::vector<std::uint8_t> bytes;
    std::string extension;     // "png" or "jpg"
    std::string content_type;  // "image/png" or "image/jpeg"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The stored image is narrower or lower than the decoded upload, or its file is smaller.
    bool compressed = false;
};

}  // namespace brix::branding
