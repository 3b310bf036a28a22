/*
 * Checks format detection from a file's leading bytes alone. There are three outcomes: an accepted
 * format, a refusal for a recognised image type that is not accepted, and a refusal for content
 * that is not recognised. Both refusals are compared by their full text.
 */
#include "services/branding/logo_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brix::branding {
namespace {

using Result = std::expected<LogoFormat, std::string>;

// Each char converts modulo 256, so \x89 becomes 137 even where char is signed.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(LogoFormat, SignatureTable) {
    const Result not_accepted = std::unexpected("logo must be PNG, JPEG, or WebP");
    const Result unknown = std::unexpected("logo image format could not be detected");
    // Signatures that contain a zero byte are built with an explicit length, because a plain
    // literal would end at the first zero. The near misses, such as GIF88a, P0 and P8, pin the
    // edges of each pattern.
    const std::pair<std::string, Result> cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", LogoFormat::kPng},
        {"\xFF\xD8\xFF\xE0", LogoFormat::kJpeg},
        {"\xFF\xD8\xFF", LogoFormat::kJpeg},
        {"RIFF\x01\x02\x03\x04WEBPVP8 ", LogoFormat::kWebp},
        {"RIFFxxxxWEBP", LogoFormat::kWebp},
        {"RIFFxxxxWAVEfmt ", unknown},
        {"GIF89a\x01\x00", not_accepted},
        {"GIF87a", not_accepted},
        {"GIF88a", unknown},
        {std::string("MM\x00\x2A", 4), not_accepted},
        {std::string("II\x2A\x00", 4), not_accepted},
        {"DDS |", not_accepted},
        {"BM", not_accepted},
        {std::string("\x00\x00\x01\x00", 4), not_accepted},
        {std::string("\x00\x00\x02\x00", 4), unknown},  // a cursor, not an icon
        {"#?RADIANCE\n", not_accepted},
        {"#?RGBE", unknown},
        {std::string("\x00\x00\x00\x1C", 4) + "ftypavif", not_accepted},
        {std::string("\x00\x00\x00\x1C", 4) + "ftypheic", unknown},
        {"v/1\x01", not_accepted},
        {"qoif", not_accepted},
        {"P1", not_accepted},
        {"P4\n8 8\n", not_accepted},
        {"P7", not_accepted},
        {"P0", unknown},
        {"P8", unknown},
        {"farbfeld", not_accepted},
        {"hello, this is not an image", unknown},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", unknown},
        {std::string("\x89PNG\r\n\x1a", 7), unknown},  // cut inside the signature
        {"\xFF\xD8", unknown},
        {"", unknown},
    };
    for (const auto& [input, expected] : cases) {
        // PrintToString escapes unprintable bytes, so a failing signature can be read in the log.
        EXPECT_EQ(detect_logo_format(bytes(input)), expected) << testing::PrintToString(input);
    }
}

TEST(LogoFormat, OnlyTheFirstSixteenBytesCount) {
    // A PNG signature placed after 16 bytes of text is not a PNG.
    const auto late = bytes(std::string(16, 'x') + std::string("\x89PNG\r\n\x1a\n", 8));
    // The signature begins at offset 16, just past the bytes examined, so the answer is the one
    // for unrecognised content.
    EXPECT_EQ(detect_logo_format(late), Result(std::unexpected("logo image format could not be detected")));
}

}  // namespace
}  // namespace brix::branding
