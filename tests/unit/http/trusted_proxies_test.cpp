/*
 * Parses a list of proxy addresses and checks which client is found behind a peer, given that
 * peer's forwarded-for values. Only a listed peer has its values read at all.
 */
#include "http/trusted_proxies.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brix::http {
namespace {

TEST(TrustedProxies, OnlyAProxysForwardedForNamesTheClientTheRightMostThatIsNoProxy) {
    // The entry that is no address is skipped without spoiling its neighbours: `::1`, which
    // follows it, still counts as a proxy.
    const auto proxies = TrustedProxies::parse("127.0.0.1, 10.0.0.2, not-an-address, ::1");
    struct Case {
        std::string_view peer;
        std::vector<std::string_view> forwarded_for;
        std::optional<std::string> client;
    };
    const Case cases[] = {
        {"127.0.0.1", {"192.168.1.20"}, "192.168.1.20"},
        {"::ffff:127.0.0.1", {"192.168.1.20"}, "192.168.1.20"},
        {"::1", {"2001:db8::5"}, "2001:db8::5"},
        // What the client wrote itself stands left of what the proxies added.
        {"127.0.0.1", {"1.2.3.4, 192.168.1.20"}, "192.168.1.20"},
        {"127.0.0.1", {"1.2.3.4", "192.168.1.20, 10.0.0.2"}, "192.168.1.20"},
        {"127.0.0.1", {"[2001:db8::5]"}, "2001:db8::5"},
        // Nothing usable: the proxy is the client.
        {"127.0.0.1", {}, std::nullopt},
        {"127.0.0.1", {"10.0.0.2"}, std::nullopt},
        {"127.0.0.1", {"1.2.3.4, garbage"}, std::nullopt},
        {"127.0.0.1", {"192.168.1.20:5555"}, std::nullopt},
        // Any other peer's header changes nothing.
        {"192.168.1.30", {"192.168.1.20"}, std::nullopt},
        {"127.0.0.2", {"192.168.1.20"}, std::nullopt},
    };
    for (const auto& [peer, forwarded_for, client] : cases)
        EXPECT_EQ(proxies.client_behind(peer, forwarded_for), client) << peer;
    EXPECT_TRUE(proxies.contains("10.0.0.2"));
    // An empty list trusts no peer, not even loopback.
    EXPECT_FALSE(TrustedProxies::parse("").contains("127.0.0.1"));
}

}  // namespace
}  // namespace brix::http
