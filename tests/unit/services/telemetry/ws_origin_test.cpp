#include "services/telemetry/ws_origin.hpp"

#include <gtest/gtest.h>

namespace brix::telemetry {
namespace {

TEST(WsOrigin, HostOfAnAuthority) {
    const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases{
        {"drone.local", "drone.local"},
        {" drone.local:8080\t", "drone.local"},
        {"[::1]:80", "::1"},
        {"[]", ""},
        {"[::1", std::nullopt},
        {":80", std::nullopt},
        {"  ", std::nullopt},
        {"10.0.0.2:", "10.0.0.2"},
    };
    for (const auto& [authority, host] : cases) EXPECT_EQ(host_without_port(authority), host) << authority;
}

TEST(WsOrigin, OriginMustNameTheHostTheRequestWasSentTo) {
    using R = std::optional<std::string_view>;
    const std::vector<std::tuple<std::optional<std::string_view>, std::optional<std::string_view>, R>> cases{
        {std::nullopt, std::nullopt, std::nullopt},
        {"http://Drone.Local:3000", "drone.local", std::nullopt},
        {"https://drone.local/app/x", "DRONE.LOCAL:443", std::nullopt},
        {"http://[fe80::1]:3000", "[FE80::1]", std::nullopt},
        {"null", "drone.local", "Invalid WebSocket origin"},
        {"HTTPS://drone.local", "drone.local", "Invalid WebSocket origin"},
        {"ws://drone.local", "drone.local", "Invalid WebSocket origin"},
        {"http://drone\x01.local", "drone.local", "Invalid WebSocket origin"},
        {"http://:80", "drone.local", "Invalid WebSocket origin"},
        {"http://drone.local", std::nullopt, "Invalid WebSocket host"},
        {"http://drone.local", "drone\x7f.local", "Invalid WebSocket host"},
        {"http://drone.local", "[::1", "Invalid WebSocket host"},
        {"http://drone.local.evil", "drone.local", "WebSocket origin not allowed"},
        {"http://dröne.local", "drone.local", "Invalid WebSocket origin"},
    };
    for (const auto& [origin, host, refusal] : cases)
        EXPECT_EQ(origin_refusal(origin, host), refusal) << origin.value_or("(none)");
}

}  // namespace
}  // namespace brix::telemetry
