#include "text/ip_address.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace brix::text {
namespace {

TEST(IpAddress, ParsesWholeStandardAddressesOnly) {
    EXPECT_EQ(IpAddress::parse("192.168.1.20"), IpAddress::v4(0xC0A80114));
    EXPECT_EQ(IpAddress::parse("0.0.0.0"), IpAddress::v4(0));
    const auto v6 = IpAddress::parse("fe80::1");
    ASSERT_TRUE(v6);
    EXPECT_FALSE(v6->is_v4());
    EXPECT_EQ(v6->v6_bytes()[0], 0xfe);
    EXPECT_EQ(v6->v6_bytes()[15], 1);
    EXPECT_EQ(IpAddress::parse("::ffff:10.0.0.1"), IpAddress::parse("::FFFF:a00:1"));
    const std::string_view refused[] = {
        "",         "127.1", "2130706433",   "0x7f.0.0.1", "010.0.0.1", "1.2.3.4 ",
        " 1.2.3.4", "[::1]", "fe80::1%eth0", "1.2.3.256",  "gcs.local", std::string_view("1.2.3.4\0", 8)};
    for (const auto text : refused) {
        EXPECT_FALSE(IpAddress::parse(text)) << text;
    }
}

TEST(IpAddress, StandardTextAndClasses) {
    const struct {
        std::string_view text;
        std::string_view standard;
        bool loopback;
        bool unspecified;
    } cases[] = {
        {"127.0.0.9", "127.0.0.9", true, false},
        {"0.0.0.0", "0.0.0.0", false, true},
        {"0:0:0:0:0:0:0:1", "::1", true, false},
        {"0::0", "::", false, true},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", false, false},
        {"::FFFF:7f00:1", "::ffff:127.0.0.1", false, false},  // judged as IPv6 here
    };
    for (const auto& c : cases) {
        const auto address = IpAddress::parse(c.text);
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->to_string(), c.standard);
        EXPECT_EQ(address->is_loopback(), c.loopback) << c.text;
        EXPECT_EQ(address->is_unspecified(), c.unspecified) << c.text;
    }
}

TEST(IpAddress, TheIpv4AddressAnIpv6AddressCarries) {
    const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
        {"::ffff:127.0.0.1", 0x7F000001},    // v4-mapped
        {"::ffff:0:7f00:1", 0x7F000001},     // v4-translated
        {"::127.0.0.1", 0x7F000001},         // v4-compatible
        {"::0.0.0.2", 2},                    //
        {"64:ff9b::10.0.0.1", 0x0A000001},   // NAT64
        {"2002:c000:204::1", 0xC0000204},    // 6to4
        {"::", std::nullopt},                // IPv6's own unspecified
        {"::1", std::nullopt},               // and loopback
        {"64:ff9b:1::a00:1", std::nullopt},  // a local NAT64 prefix
        {"2001:db8::7f00:1", std::nullopt},  //
        {"127.0.0.1", std::nullopt},         // already IPv4
    };
    for (const auto& [text, carried] : cases) {
        const auto address = IpAddress::parse(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(address->carried_v4(), carried) << text;
    }
    EXPECT_TRUE(IpAddress::parse("::ffff:1.2.3.4")->is_v4_mapped());
    EXPECT_FALSE(IpAddress::parse("::ffff:0:1.2.3.4")->is_v4_mapped());
    EXPECT_FALSE(IpAddress::parse("1.2.3.4")->is_v4_mapped());
}

}  // namespace
}  // namespace brix::text
