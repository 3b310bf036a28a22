/*
 * Checks in two tables how an authority is cut into host and port, and when an origin URL counts
 * as the server's own. The rows are independent of each other, and a failing one prints its input.
 */
#include "http/origin.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace brix::http {
namespace {

TEST(Origin, PartsOfAnAuthority) {
    using Parts = std::optional<std::pair<std::string_view, std::string_view>>;
    const std::vector<std::pair<std::string_view, Parts>> cases{
        {"drone.local", std::pair{"drone.local", ""}},
        {" drone.local:8080\t", std::pair{"drone.local", "8080"}},
        {"[::1]:80", std::pair{"::1", "80"}},
        {"[]", std::pair{"", ""}},
        {"10.0.0.2:", std::pair{"10.0.0.2", ""}},
        {"host:65535", std::pair{"host", "65535"}},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {":80", std::nullopt},
        {"  ", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:80x", std::nullopt},
        {"host:+80", std::nullopt},
        {"host:1:2", std::nullopt},
    };
    for (const auto& [authority, parts] : cases) {
        const auto split = split_authority(authority);
        // The split is turned into an optional pair so that one comparison covers the parts as
        // well as the refusal.
        EXPECT_EQ(split ? Parts(std::pair{split->host, split->port}) : std::nullopt, parts) << authority;
    }
}

TEST(Origin, OwnOriginIsPlainHttpToTheHostAndPortOfTheHostHeader) {
    const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases{
        {"http://192.168.1.20:8080", "192.168.1.20:8080", true},
        {"http://Zub.Local:8080", "zub.local:8080", true},
        {"http://zub.local", "zub.local:80", true},
        {"http://zub.local:80", "zub.local", true},
        {"http://[fe80::1]:8080", "[FE80::1]:8080", true},
        // A Referer is a whole URL; its origin is what counts.
        {"http://zub.local:8080/settings?tab=network#wifi", "zub.local:8080", true},
        {"http://zub.local:8080?x", "zub.local:8080", true},
        {"http://zub.local:8090", "zub.local:8080", false},
        {"http://zub.local", "zub.local:8080", false},
        {"https://zub.local:8080", "zub.local:8080", false},
        {"HTTP://zub.local:8080", "zub.local:8080", false},
        {"http://zub.local.evil:8080", "zub.local:8080", false},
        {"http://user@zub.local:8080", "zub.local:8080", false},
        {"null", "zub.local:8080", false},
        {"", "zub.local:8080", false},
        {"http://zub.local:8080", "", false},
        {"http://zub.local:8080", "[zub.local", false},
    };
    for (const auto& [origin, host, own] : cases) EXPECT_EQ(is_own_origin(origin, host), own) << origin << " " << host;
}

}  // namespace
}  // namespace brix::http
