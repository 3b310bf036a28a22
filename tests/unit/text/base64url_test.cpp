#include "text/base64url.hpp"

#include <gtest/gtest.h>

#include "support/reference_base64url.hpp"

#include <random>

namespace brix::text {
namespace {

TEST(Base64url, MatchesOpenSslAndRoundTrips) {
    std::mt19937 rng(11);
    for (int round = 0; round < 1000; ++round) {
        std::string bytes(static_cast<std::size_t>(rng() % 40), '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        const auto encoded = base64url_encode(bytes);
        ASSERT_EQ(encoded, test::openssl_base64url(bytes));
        ASSERT_EQ(base64url_decode(encoded), bytes);
    }
}

TEST(Base64url, RefusesAnyTextEncodeWouldNotWrite) {
    for (std::string_view text : {"QQ==", "QR", "QUJ", "Q", "QUJDR", "QU+D", "QU/D", "QU D", "QU\nD"}) {
        EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
    }
    EXPECT_EQ(base64url_decode("QQ"), "A");
    EXPECT_EQ(base64url_decode("QUI"), "AB");
    EXPECT_EQ(base64url_decode("QUE"), "AA");
    EXPECT_EQ(base64url_decode(""), "");
}

}  // namespace
}  // namespace brix::text
