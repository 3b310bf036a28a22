#include "text/base64url.hpp"

#include <gtest/gtest.h>

#include <random>

#include <openssl/evp.h>

namespace brix::text {
namespace {

// OpenSSL's standard base64, moved to the URL alphabet and stripped of padding.
std::string reference(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (auto& c : out) {
        if (c == '+')
            c = '-';
        if (c == '/')
            c = '_';
    }
    return out;
}

TEST(Base64url, MatchesOpenSslAndRoundTrips) {
    std::mt19937 rng(11);
    for (int round = 0; round < 1000; ++round) {
        std::string bytes(static_cast<std::size_t>(rng() % 40), '\0');
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        const auto encoded = base64url_encode(bytes);
        ASSERT_EQ(encoded, reference(bytes));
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
