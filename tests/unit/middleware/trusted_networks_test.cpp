/*
 * Feeds comma-separated CIDR lists to the parser and asks the result about peers given as text. A
 * malformed entry costs a log line and leaves its neighbours in force, peers match by their masked
 * IPv4 bits, and a dotted quad needs exactly four octets.
 */
#include "middleware/trusted_networks.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace brix::middleware {
namespace {

TEST(TrustedNetworks, KeepsValidEntriesAndSkipsMalformedOnes) {
    test::LogCapture log("brix_server::middleware");
    const auto networks = TrustedNetworks::parse("10.0.0.0/8, 192.168.1.0/33,fe80::/10, ,172.16.0.1");
    // Five pieces give one entry and three warnings: the blank between two commas counts as no
    // entry, not as a malformed one.
    ASSERT_EQ(networks.entries().size(), 1u);
    EXPECT_TRUE(networks.contains("10.200.3.4"));
    EXPECT_FALSE(networks.contains("11.0.0.1"));
    EXPECT_EQ(log.count("ZUB_TRUST_LOCAL_CIDR: ignoring malformed entry"), 3u);
    EXPECT_EQ(log.count("ignoring malformed entry \"fe80::/10\""), 1u);
    EXPECT_EQ(log.count("trusted-network auth bypass active for 1 CIDR(s)"), 1u);
}

TEST(TrustedNetworks, MatchesPeersByMask) {
    const auto networks = TrustedNetworks::parse("192.168.1.77/24, 127.0.0.1/+32");
    struct Case {
        std::string_view peer;
        bool trusted;
    };
    const Case cases[] = {
        {"192.168.1.1", true}, {"192.168.1.255", true}, {"192.168.2.1", false},        {"127.0.0.1", true},
        {"127.0.0.2", false},  {"::1", false},          {"::ffff:192.168.1.5", false}, {"unknown", false},
    };
    for (const auto& c : cases) EXPECT_EQ(networks.contains(c.peer), c.trusted) << c.peer;
    // Prefix 0 is the mask's edge: shifting a 32-bit value by 32 is undefined in C++.
    EXPECT_TRUE(TrustedNetworks::parse("0.0.0.0/0").contains("8.8.4.4"));
    EXPECT_TRUE(TrustedNetworks::parse("").entries().empty());
}

TEST(TrustedNetworks, DottedQuadForms) {
    EXPECT_EQ(parse_dotted_quad("1.2.3.4"), 0x01020304u);
    for (auto bad : {"1.2.3", "1.2.3.4.5", "256.0.0.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", ""}) {
        EXPECT_FALSE(parse_dotted_quad(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace brix::middleware
