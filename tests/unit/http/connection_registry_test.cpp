#include "http/connection_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace brix::http {
namespace {

struct Idle : Connection {
    void shut_down() override { ++shut_downs; }
    int shut_downs = 0;
};

class Registry : public testing::Test {
protected:
    // A new connection from the address, kept while the test runs; null when refused.
    Idle* open(const std::string& address) {
        auto connection = std::make_shared<Idle>();
        if (!registry_.add(connection, address)) return nullptr;
        held_.push_back(connection);
        return connection.get();
    }

    ConnectionRegistry registry_{{.total = 6, .per_address = 4, .unproven = 3, .unproven_per_address = 2}};
    std::vector<std::shared_ptr<Idle>> held_;
};

TEST_F(Registry, UnprovenPlacesAreCappedPerClientAndInTotal) {
    ASSERT_TRUE(open("10.0.0.1"));
    ASSERT_TRUE(open("10.0.0.1"));
    EXPECT_FALSE(open("10.0.0.1"));
    // One host's IPv6 addresses are one client; IPv4 written as IPv6 is the IPv4 client.
    ASSERT_TRUE(open("2001:db8::1"));
    EXPECT_FALSE(open("10.0.0.2"));
    EXPECT_EQ(registry_.counts().unproven, 3u);
}

TEST_F(Registry, AProvenConnectionLeavesTheUnprovenPlacesAndAReleasedOneEveryPlace) {
    auto* signed_in = open("10.0.0.1");
    auto* other = open("10.0.0.1");
    registry_.prove(signed_in);
    registry_.prove(other);
    ASSERT_TRUE(open("10.0.0.1"));
    ASSERT_TRUE(open("10.0.0.1"));
    // The address's cap in total still holds, proven or not.
    EXPECT_FALSE(open("10.0.0.1"));
    registry_.release(other);
    EXPECT_TRUE(open("10.0.0.3"));
    EXPECT_EQ(registry_.counts().counted, 4u);

    // A stop still waits for the released connection, which has not ended.
    bool empty = false;
    registry_.drain([&] { empty = true; });
    for (auto& connection : held_)
        if (connection.get() != other) registry_.remove(connection.get());
    EXPECT_FALSE(empty);
    registry_.remove(other);
    EXPECT_TRUE(empty);
}

TEST(ConnectionClients, AddressesCountAsTheirClient) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"2001:db8:aa:bb:1:2:3:4", "2001:0db8:00aa:00bb::/64"},
        {"2001:db8:aa:bb::9", "2001:0db8:00aa:00bb::/64"},
        {"::1", "0000:0000:0000:0000::/64"},
        {"unknown", "unknown"},
    };
    for (const auto& [address, client] : cases) EXPECT_EQ(ConnectionRegistry::client_of(address), client) << address;
}

}  // namespace
}  // namespace brix::http
