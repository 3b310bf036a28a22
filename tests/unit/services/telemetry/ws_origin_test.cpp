/*
 * Tests the decision whether a WebSocket upgrade may proceed, given its Origin and Host headers
 * and the kind of credential it carries. An empty result admits the request; otherwise the result
 * is the refusal text. Both headers must parse before they are compared, and the credential
 * matters only when the origin is not the server's own.
 */
#include "services/telemetry/ws_origin.hpp"

#include <gtest/gtest.h>

namespace brix::telemetry {
namespace {

TEST(WsOrigin, OriginMustNameTheHostAndPortTheRequestWasSentTo) {
    using R = std::optional<std::string_view>;
    const std::vector<std::tuple<std::optional<std::string_view>, std::optional<std::string_view>, R>> cases{
        {std::nullopt, std::nullopt, std::nullopt},
        {"http://Drone.Local:3000", "drone.local:3000", std::nullopt},
        {"http://drone.local", "drone.local:80", std::nullopt},
        {"https://drone.local/app/x", "DRONE.LOCAL:443", std::nullopt},
        {"https://drone.local", "drone.local", std::nullopt},
        {"http://[fe80::1]:3000", "[FE80::1]:3000", std::nullopt},
        {"null", "drone.local", "Invalid WebSocket origin"},
        {"HTTPS://drone.local", "drone.local", "Invalid WebSocket origin"},
        {"ws://drone.local", "drone.local", "Invalid WebSocket origin"},
        {"http://drone\x01.local", "drone.local", "Invalid WebSocket origin"},
        {"http://:80", "drone.local", "Invalid WebSocket origin"},
        {"http://drone.local:http", "drone.local", "Invalid WebSocket origin"},
        {"http://drone.local", std::nullopt, "Invalid WebSocket host"},
        {"http://drone.local", "drone\x7f.local", "Invalid WebSocket host"},
        {"http://drone.local", "[::1", "Invalid WebSocket host"},
        {"http://drone.local.evil", "drone.local", "WebSocket origin not allowed"},
        {"http://dröne.local", "drone.local", "Invalid WebSocket origin"},
        // Another port of the same host is another page: a log viewer beside the server.
        {"http://drone.local:8090", "drone.local:8080", "WebSocket origin not allowed"},
        {"http://drone.local:3000", "drone.local", "WebSocket origin not allowed"},
        {"http://drone.local", "drone.local:443", "WebSocket origin not allowed"},
        {"https://drone.local", "drone.local:80", "WebSocket origin not allowed"},
        {"http://[fe80::1]:3000", "[fe80::1]", "WebSocket origin not allowed"},
    };
    for (const auto& [origin, host, refusal] : cases) {
        // The ambient credential gives no extra admission, so these rows test the header
        // comparison alone. The placeholder keeps a missing header distinct from an empty one in a
        // failure message.
        EXPECT_EQ(origin_refusal(origin, host, UpgradeCredential::kAmbient), refusal)
            << origin.value_or("(none)") << " " << host.value_or("(none)");
    }
}

TEST(WsOrigin, AHeldTokenAlsoOpensItForThePagesTheCrossOriginLayerAdmits) {
    using R = std::optional<std::string_view>;
    // A held token is one the page had to present itself, unlike a cookie that the browser adds.
    // It widens the choice to certain known origins, whatever the host, and not to every origin:
    // another port of drone.local is still refused. Nor does it skip parsing, since an unclosed
    // "[::1" is refused even for an origin that would be admitted.
    const std::vector<std::tuple<std::string_view, std::string_view, UpgradeCredential, R>> cases{
        {"http://zub.local:8090", "192.168.1.5", UpgradeCredential::kHeld, std::nullopt},
        {"https://raspberrypi.local", "10.0.0.2:8080", UpgradeCredential::kHeld, std::nullopt},
        {"http://drone.local:8080", "drone.local:8080", UpgradeCredential::kHeld, std::nullopt},
        // The cookie comes whichever page asks.
        {"http://zub.local:8090", "192.168.1.5", UpgradeCredential::kAmbient, "WebSocket origin not allowed"},
        {"http://zub.local.evil.example", "192.168.1.5", UpgradeCredential::kHeld, "WebSocket origin not allowed"},
        {"http://drone.local:8090", "drone.local:8080", UpgradeCredential::kHeld, "WebSocket origin not allowed"},
        {"ws://zub.local", "192.168.1.5", UpgradeCredential::kHeld, "Invalid WebSocket origin"},
        {"http://zub.local", "[::1", UpgradeCredential::kHeld, "Invalid WebSocket host"},
    };
    for (const auto& [origin, host, credential, refusal] : cases)
        EXPECT_EQ(origin_refusal(origin, host, credential), refusal) << origin << " " << host;
}

}  // namespace
}  // namespace brix::telemetry
