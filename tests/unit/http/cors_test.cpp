/*
 * Runs a table of origin strings through `cors_origin_allowed` and compares each verdict: scheme,
 * port and path may vary, while the host has to match exactly, letter case included.
 */
#include "http/cors.hpp"

#include <gtest/gtest.h>

namespace brix::http {
namespace {

TEST(CorsOriginAllowed, OnlyTheDeviceHostNamesWhateverSchemeAndPort) {
    struct Case {
        std::string_view origin;
        bool allowed;
    };
    const Case cases[] = {
        {"http://zub.local", true},
        {"http://zub.local:8080", true},
        {"https://raspberrypi.local/", true},
        {"ftp://zub.local:1/x", true},
        {"zub.local", false},
        {"http://ZUB.local", false},
        {"http://zub.local.evil.com", false},
        {"http://zub.localhost", false},
        {"http://192.168.1.20", false},
        {"http://evil.com/http://zub.local", false},
        {"", false},
        {"http://zub.local\x01", false},
        {"http://zub.local\xc3\xa9", false},
        {"null", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cors_origin_allowed(c.origin), c.allowed) << c.origin;
}

}  // namespace
}  // namespace brix::http
