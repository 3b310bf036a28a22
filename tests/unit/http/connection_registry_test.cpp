/*
 * Checks which connection gives way when a registry has no place left. Connections are added under
 * an address, switch between busy and idle, may be proven to have a session, may be released from
 * the limit and are finally removed. A newcomer to a full registry causes one idle connection to
 * be shed, chosen by session, client and idle time, or is refused when none is idle. The fixture
 * allows four places, so a handful of connections reaches the limit.
 */
#include "http/connection_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brix::http {
namespace {

// Only counts the calls and closes nothing, so a test can still inspect a connection after it was
// shed.
struct Counted : Connection {
    void shut_down() override { ++shut_downs; }
    void shed() override { ++sheds; }
    int shut_downs = 0;
    int sheds = 0;
};

class Registry : public testing::Test {
protected:
    // A new connection from the address, kept while the test runs; null when refused.
    Counted* open(const std::string& address, bool proxy = false) {
        auto connection = std::make_shared<Counted>();
        if (!registry_.add(connection, address, proxy)) return nullptr;
        // Holding the pointer keeps the raw pointers given to the tests valid, even after the
        // registry has dropped the connection.
        held_.push_back(connection);
        return connection.get();
    }
    // A connection whose request is under way.
    Counted* open_busy(const std::string& address) {
        auto* connection = open(address);
        if (connection) registry_.busy(connection);
        return connection;
    }
    int sheds() const {
        int total = 0;
        for (const auto& connection : held_) total += connection->sheds;
        return total;
    }

    ConnectionRegistry registry_{{.total = 4}};
    std::vector<std::shared_ptr<Counted>> held_;
};

TEST_F(Registry, WithEveryPlaceTakenTheLongestIdleWithoutASessionOfTheClientHoldingTheMostIsClosed) {
    auto* oldest = open("10.0.0.1");
    auto* busy = open_busy("10.0.0.1");
    auto* newer = open("10.0.0.1");
    auto* small = open("10.0.0.2");
    ASSERT_TRUE(open("10.0.0.3"));
    EXPECT_EQ(oldest->sheds, 1);
    EXPECT_EQ(small->sheds, 0);
    // Next goes the one idle longest of those left; a busy one never.
    ASSERT_TRUE(open("10.0.0.3"));
    EXPECT_EQ(newer->sheds, 1);
    EXPECT_EQ(busy->sheds, 0);
    // A shed connection gives up its place at once, without waiting for remove(), so the count
    // stays at 4.
    EXPECT_EQ(registry_.counts().counted, 4u);

    // A connection that went idle again after its request is the newest idle.
    registry_.idle(busy);
    registry_.busy(small);
    registry_.idle(small);
    ASSERT_TRUE(open("10.0.0.4"));
    EXPECT_EQ(sheds(), 3);
    EXPECT_EQ(busy->sheds + small->sheds, 0);
}

TEST_F(Registry, IdleConnectionsWithASessionGoOnlyWhenNoneWithoutIsIdleAndANewcomerIsRefusedWhenNoneIs) {
    auto* signed_in = open_busy("10.0.0.1");
    registry_.prove(signed_in);
    registry_.idle(signed_in);
    auto* anonymous = open("10.0.0.2");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(open_busy("10.0.0.3"));
    // signed_in has been idle longer than anonymous, yet anonymous goes first for lack of a
    // session. The next newcomer costs signed_in its place, and the last finds only busy
    // connections and is refused.
    ASSERT_TRUE(open_busy("10.0.0.4"));
    EXPECT_EQ(anonymous->sheds, 1);
    EXPECT_EQ(signed_in->sheds, 0);
    ASSERT_TRUE(open_busy("10.0.0.4"));
    EXPECT_EQ(signed_in->sheds, 1);
    EXPECT_FALSE(open("10.0.0.5"));
    EXPECT_EQ(registry_.counts().counted, 4u);
}

TEST_F(Registry, AProvenConnectionLeavesThePlacesWithoutASessionAndAReleasedOneEveryPlace) {
    auto* signed_in = open_busy("10.0.0.1");
    auto* other = open_busy("10.0.0.1");
    registry_.prove(signed_in);
    registry_.prove(other);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(open_busy("10.0.0.1"));
    // Two of the four are proven, so two count as without a session, but all four still fill the
    // total and the next newcomer is refused.
    EXPECT_EQ(registry_.counts().without_session, 2u);
    EXPECT_FALSE(open("10.0.0.2"));
    registry_.release(other);
    EXPECT_TRUE(open("10.0.0.2"));
    EXPECT_EQ(sheds(), 0);

    // A stop still waits for the released connection, which has not ended.
    bool empty = false;
    // The callback runs inside the remove() that takes out the last connection, so the flag can be
    // read right after it.
    registry_.drain([&] { empty = true; });
    for (auto& connection : held_)
        if (connection.get() != other) registry_.remove(connection.get());
    EXPECT_FALSE(empty);
    registry_.remove(other);
    EXPECT_TRUE(empty);
}

TEST_F(Registry, AProxysConnectionsGoLastAndItsRequestsCountForTheClientsItNames) {
    std::vector<Counted*> through_proxy;
    for (int i = 0; i < 3; ++i) through_proxy.push_back(open("127.0.0.1", true));
    auto* direct = open("10.0.0.1");
    ASSERT_TRUE(open("10.0.0.2"));
    EXPECT_EQ(direct->sheds, 1);  // though the proxy holds the most
    EXPECT_EQ(sheds(), 1);

    // The client a proxy's request names holds the connection from then on.
    registry_.busy(through_proxy[0], "192.168.1.20");
    registry_.busy(through_proxy[1], "192.168.1.20");
    registry_.idle(through_proxy[0]);
    registry_.idle(through_proxy[1]);
    ASSERT_TRUE(open("10.0.0.3"));
    EXPECT_EQ(through_proxy[0]->sheds, 1);
}

TEST(ConnectionClients, AddressesCountAsTheirClient) {
    // IPv6 addresses count by their first four groups, written out in full, so the two under
    // 2001:db8:aa:bb are one client. An IPv4 address mapped into IPv6 counts as the plain IPv4
    // one, and text that is no address stands for itself.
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
