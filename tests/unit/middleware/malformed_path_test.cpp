#include "middleware/gate_paths.hpp"

#include <gtest/gtest.h>

namespace brix::middleware {
namespace {

TEST(GatePaths, ClassifiesPathsExactlyAsReceived) {
    struct Case {
        std::string_view path;
        bool malformed, gated, is_public, exempt;
    };
    using namespace std::string_literals;
    static const std::string with_nul = "/api/x\0y"s;
    const Case cases[] = {
        {"/", false, false, false, false},
        {"/index.html", false, false, false, false},
        {"/api", false, false, false, false},
        {"/API/health", false, false, false, false},
        {"/hlsx", false, false, false, false},
        {"/hls", false, true, false, false},
        {"/hls/", false, true, false, false},
        {"/api/health", false, true, true, true},
        {"/api/health/", false, true, false, false},
        {"/api/version", false, true, true, true},
        {"/api/variant", false, true, true, false},
        {"/api/sim-mode", false, true, true, false},
        {"/api/auth/login", false, true, true, true},
        {"/api/auth/password", false, true, false, true},
        {"/api/onboarding/status", false, true, true, false},
        {"/api/onboarding/complete", false, true, true, false},
        {"/api/%2e%2e/x", false, true, false, false},
        {"/a//b", true, false, false, false},
        {"/index.html/./x", true, false, false, false},
        {"/api/../x", true, true, false, false},
        {"/api\\x", true, false, false, false},
        {with_nul, true, true, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_malformed_path(c.path), c.malformed) << c.path;
        EXPECT_EQ(is_gated_path(c.path), c.gated) << c.path;
        EXPECT_EQ(is_public_path(c.path), c.is_public) << c.path;
        EXPECT_EQ(password_change_exempt(c.path), c.exempt) << c.path;
    }
}

TEST(GatePaths, StreamPathsCarryTheirScopeAndRefusal) {
    struct Case {
        std::string_view path;
        std::optional<StreamScope> scope;
        std::string_view missing;
    };
    const Case cases[] = {
        {"/hls", StreamScope::kHls, "Missing token for /hls stream"},
        {"/hls/index.m3u8", StreamScope::kHls, "Missing token for /hls stream"},
        {"/api/camera/preview.mjpg", StreamScope::kHls, "Missing token for legacy preview stream"},
        {"/api/camera/preview.ws", StreamScope::kHls, "Missing token for legacy preview stream"},
        {"/api/telemetry/mavlink.ws", StreamScope::kMavlink, "Missing token for MAVLink WebSocket"},
        {"/api/camera/snapshot.jpg", std::nullopt, ""},
        {"/api/telemetry/mavlink.ws/", std::nullopt, ""},
        {"/hlsx", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto stream = stream_path(c.path);
        ASSERT_EQ(stream.has_value(), c.scope.has_value()) << c.path;
        if (!stream)
            continue;
        EXPECT_EQ(stream->scope, *c.scope) << c.path;
        EXPECT_EQ(stream->missing_token_text, c.missing) << c.path;
    }
}

}  // namespace
}  // namespace brix::middleware
