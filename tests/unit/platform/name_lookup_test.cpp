/*
 * Checks that first_address() turns a host and a port into a socket address of the requested
 * family, or returns the resolver's error text. It uses loopback names and numeric addresses, so
 * no outside name server is needed.
 */
#include "platform/name_lookup.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>

namespace brix::platform {
namespace {

TEST(NameLookup, FirstAddressWithThePortOrTheResolversRefusal) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        const auto found = first_address(host, "14550", SOCK_DGRAM, AF_INET);
        ASSERT_TRUE(found && *found) << host;
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(**found);
        // Address and port are stored in network byte order, hence the conversions before
        // comparing.
        EXPECT_EQ(v4.sin_family, AF_INET);
        EXPECT_EQ(ntohl(v4.sin_addr.s_addr), INADDR_LOOPBACK) << host;
        EXPECT_EQ(ntohs(v4.sin_port), 14550) << host;
    }
    const auto v6 = first_address("::1", "80", SOCK_STREAM);
    ASSERT_TRUE(v6 && *v6);
    EXPECT_EQ((*v6)->ss_family, AF_INET6);
    // A numeric host of the other family: the resolver refuses with its own text.
    const auto refused = first_address("::1", "80", SOCK_STREAM, AF_INET);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
}

}  // namespace
}  // namespace brix::platform
