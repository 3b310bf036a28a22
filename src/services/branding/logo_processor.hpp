// Turns an uploaded logo into the file to install: recognise the format, decode under the
// limits, fit into a shrinking box and re-encode until the file is small enough. Pure
// computation without file access; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "services/branding/logo_candidate.hpp"
#include "services/branding/raster.hpp"

namespace brix::branding {

struct EncodedLogo {
    std::vector<std::uint8_t> bytes;
    std::string extension;
    std::string content_type;
};

// Encodes one attempt's 8-bit RGBA image; attempt runs from 0 to 3.
using LogoEncoder = std::function<std::expected<EncodedLogo, std::string>(const Raster& rgba, int attempt)>;

// The upload as the candidate to install, or the text of the client's 400 answer.
std::expected<LogoCandidate, std::string> process_logo(std::span<const std::uint8_t> upload);

// Opaque images as baseline JPEG at quality 84, 76, 68, 60 for attempts 0 to 3; anything with
// transparency as RGBA PNG.
std::expected<EncodedLogo, std::string> encode_logo_attempt(const Raster& rgba, int attempt);

// The attempts loop over a decoded source: each attempt fits a fresh copy of the source into its
// box and encodes it, until a file meets the size target or the last attempt decides.
std::expected<LogoCandidate, std::string> fit_and_encode(const Raster& source, std::size_t upload_bytes,
                                                         const LogoEncoder& encode);

}  // namespace brix::branding
