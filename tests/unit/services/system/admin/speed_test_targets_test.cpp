/*
 * Checks how the speed test's addresses are derived from environment settings: the text is
 * trimmed, the service host is cut out of the base URL, and blank or unset values give way to
 * defaults. The settings are read when from_env() is called, so each test changes the environment
 * first.
 */
#include "services/system/admin/speed_test.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace brix::system {
namespace {

TEST(SpeedTestTargets, ComeFromTheSettingsWithTheirHostsLookedUp) {
    test::ScopedEnv env;
    // Outer blanks, the newline and both closing slashes go. The brackets stay in the URL but not
    // in the host, which also loses the port.
    env.set("ZUB_SPEEDTEST_BASE_URL", " http://[::1]:8080// ").set("ZUB_SPEEDTEST_DNS_HOST", " dns.example\n");
    const auto targets = SpeedTestTargets::from_env();
    EXPECT_EQ(targets.base_url, "http://[::1]:8080");
    EXPECT_EQ(targets.service_host, "::1");
    EXPECT_EQ(targets.dns_provider_host, "dns.example");
    // The update server's host, not its address.
    EXPECT_FALSE(targets.update_server_host.empty());
    EXPECT_EQ(targets.update_server_host.find_first_of(":/"), std::string::npos);
}

TEST(SpeedTestTargets, BlankSettingsFallBackToThePublicDefaults) {
    test::ScopedEnv env;
    env.set("ZUB_SPEEDTEST_BASE_URL", "  ").unset("ZUB_SPEEDTEST_DNS_HOST");
    const auto targets = SpeedTestTargets::from_env();
    EXPECT_TRUE(targets.base_url.starts_with("https://"));
    EXPECT_EQ(targets.base_url.find('/', 8), std::string::npos);
    EXPECT_EQ("https://" + targets.service_host, targets.base_url);
    EXPECT_EQ(targets.dns_provider_host, "dns.google");
}

// With no host to cut out, the whole text serves as the host, inner blank included.
TEST(SpeedTestTargets, AnAddressThatIsNoUrlIsLookedUpAsGiven) {
    test::ScopedEnv env;
    env.set("ZUB_SPEEDTEST_BASE_URL", "speed test");
    EXPECT_EQ(SpeedTestTargets::from_env().service_host, "speed test");
}

}  // namespace
}  // namespace brix::system
