#include "services/vpn/vpn_status.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/vpn_fakes.hpp"

namespace brix::vpn {
namespace {

using Args = std::vector<std::string>;

TEST(VpnStatusReport, AddressesOrConnected) {
    struct Case {
        int listing_exit;
        std::string listing;
        std::optional<std::string> zerotier_ip;
    };
    const Case cases[] = {
        {0, R"([{"assignedAddresses":[]},7,{"assignedAddresses":[5,"fd00::12/88","10.1.2.3/24"]}])", "fd00::12"},
        {0, R"([{"assignedAddresses":["10.9.0.4"]}])", "10.9.0.4"},
        {0, "[]", "connected"},
        {0, "not json", "connected"},
        {2, "[]", std::nullopt},
    };
    for (const auto& c : cases) {
        test::VpnFakes fakes;
        fakes.set_active("zerotier-one", true);
        fakes.set_active("tailscaled", true);
        fakes.set_zerotier("listnetworks", c.listing_exit, c.listing);
        fakes.set_tailscale("ip", 1, " 100.64.0.7\n");
        const auto status = vpn::status(fakes.helpers());
        EXPECT_TRUE(status.zerotier_running);
        EXPECT_TRUE(status.tailscale_running);
        EXPECT_EQ(status.zerotier_ip, c.zerotier_ip) << c.listing;
        EXPECT_EQ(status.tailscale_ip, "100.64.0.7");  // whatever its exit status
        EXPECT_EQ(fakes.calls("zub-zerotier"), (std::vector<Args>{{"listnetworks", "-j"}}));
    }
}

TEST(VpnStatusReport, NothingRunningAsksOnlySystemd) {
    test::VpnFakes fakes;
    const auto status = vpn::status(fakes.helpers());
    EXPECT_FALSE(status.zerotier_running);
    EXPECT_FALSE(status.tailscale_running);
    EXPECT_EQ(status.zerotier_ip, std::nullopt);
    EXPECT_EQ(status.tailscale_ip, std::nullopt);
    EXPECT_EQ(fakes.fakes().calls("systemctl"),
              (std::vector<Args>{{"is-active", "--quiet", "zerotier-one"}, {"is-active", "--quiet", "tailscaled"}}));
    EXPECT_TRUE(fakes.fakes().calls("sudo").empty());
}

TEST(VpnStatusReport, AnEmptyTailscaleAddressStaysEmpty) {
    test::VpnFakes fakes;
    fakes.set_active("tailscaled", true);
    fakes.set_tailscale("ip", 0, "");
    EXPECT_EQ(vpn::status(fakes.helpers()).tailscale_ip, "");
}

}  // namespace
}  // namespace brix::vpn
