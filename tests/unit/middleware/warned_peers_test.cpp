#include "middleware/warned_peers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brix::middleware {
namespace {

TEST(WarnedPeers, OncePerPeerAndBoundedByStartingAfresh) {
    WarnedPeers warned;
    EXPECT_TRUE(warned.first_time("192.0.2.1"));
    EXPECT_FALSE(warned.first_time("192.0.2.1"));
    EXPECT_TRUE(warned.first_time("192.0.2.2"));
    for (std::size_t i = 2; i < WarnedPeers::kCapacity; ++i)
        EXPECT_TRUE(warned.first_time("peer-" + std::to_string(i)));
    EXPECT_FALSE(warned.first_time("192.0.2.1"));
    // Full: a new peer starts the set afresh, so the earlier ones are warned about once more.
    EXPECT_TRUE(warned.first_time("198.51.100.1"));
    EXPECT_TRUE(warned.first_time("192.0.2.1"));
    EXPECT_FALSE(warned.first_time("198.51.100.1"));
}

}  // namespace
}  // namespace brix::middleware
