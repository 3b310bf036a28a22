/*
 * Recognises an image format from the first bytes of the data, without regard to a file name or
 * declared type. detect_logo_format tries the signature table in order through matches and turns
 * the first hit into an accepted format or a refusal. Only the leading bytes are compared, so a
 * match does not mean that the rest of the file can be decoded.
 */
#include "services/branding/logo_format.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

namespace brix::branding {
namespace {

// A byte pattern at the start of a file; kAny marks positions that are not compared.
constexpr int kAny = -1;

// kOther covers formats that are recognised only to be refused, which lets the client be told what
// is accepted instead of that nothing was detected.
enum class Known { kPng, kJpeg, kWebp, kOther };

// The bytes are stored as int so that the -1 of kAny stays distinct from each real byte value,
// 0xFF included. Only the first length entries count; the rest are zero padding.
struct Signature {
    std::array<int, 12> bytes;
    std::size_t length;
    Known format;
};

// A pattern may have at most 12 entries. As the table is built at compile time, a longer one fails
// to compile instead of writing past the array.
constexpr Signature sig(std::initializer_list<int> bytes, Known format) {
    Signature s{{}, bytes.size(), format};
    std::copy(bytes.begin(), bytes.end(), s.bytes.begin());
    return s;
}

// Checked in order; the first match decides.
constexpr std::array kSignatures = {
    sig({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Known::kPng),
    sig({0xFF, 0xD8, 0xFF}, Known::kJpeg),
    sig({'R', 'I', 'F', 'F', kAny, kAny, kAny, kAny, 'W', 'E', 'B', 'P'}, Known::kWebp),
    sig({'G', 'I', 'F', '8', '9', 'a'}, Known::kOther),
    sig({'G', 'I', 'F', '8', '7', 'a'}, Known::kOther),
    sig({0x4D, 0x4D, 0x00, 0x2A}, Known::kOther),  // TIFF, big-endian
    sig({0x49, 0x49, 0x2A, 0x00}, Known::kOther),  // TIFF, little-endian
    sig({'D', 'D', 'S', ' '}, Known::kOther),
    sig({'B', 'M'}, Known::kOther),
    sig({0x00, 0x00, 0x01, 0x00}, Known::kOther),  // ICO
    sig({'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'}, Known::kOther),
    sig({0x00, 0x00, kAny, kAny, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, Known::kOther),
    sig({0x76, 0x2F, 0x31, 0x01}, Known::kOther),  // OpenEXR
    sig({'q', 'o', 'i', 'f'}, Known::kOther),
    sig({'P', '1'}, Known::kOther),
    sig({'P', '2'}, Known::kOther),
    sig({'P', '3'}, Known::kOther),
    sig({'P', '4'}, Known::kOther),
    sig({'P', '5'}, Known::kOther),
    sig({'P', '6'}, Known::kOther),
    sig({'P', '7'}, Known::kOther),
    sig({'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'}, Known::kOther),
};

bool matches(const Signature& s, std::span<const std::uint8_t> head) {
    // Data shorter than the pattern cannot match, which also keeps the loop inside the span. Empty
    // input therefore matches nothing.
    if (head.size() < s.length) return false;
    for (std::size_t i = 0; i < s.length; ++i) {
        // For WebP, bytes 4 to 7 hold a length that differs from file to file and are skipped.
        // "RIFF", any four bytes and "WAVE" still fails, at byte 8.
        if (s.bytes[i] != kAny && s.bytes[i] != head[i]) return false;
    }
    return true;
}

}  // namespace

std::expected<LogoFormat, std::string> detect_logo_format(std::span<const std::uint8_t> data) {
    // Taking a prefix longer than the data is not allowed, hence the minimum. 16 bytes cover the
    // longest pattern, which has 12; one longer than 16 could never match.
    const auto head = data.first(std::min<std::size_t>(data.size(), 16));
    const auto found = std::ranges::find_if(kSignatures, [&](const Signature& s) { return matches(s, head); });
    // Bytes that fit no signature end here, such as a PDF's "%PDF", whereas a GIF is found in the
    // table and gets the refusal at the end.
    if (found == kSignatures.end()) return std::unexpected("logo image format could not be detected");
    switch (found->format) {
        case Known::kPng:
            return LogoFormat::kPng;
        case Known::kJpeg:
            return LogoFormat::kJpeg;
        case Known::kWebp:
            return LogoFormat::kWebp;
        case Known::kOther:
            break;
    }
    return std::unexpected("logo must be PNG, JPEG, or WebP");
}

}  // namespace brix::branding
