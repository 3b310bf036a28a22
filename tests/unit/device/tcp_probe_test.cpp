/*
 * Checks that one call probes several targets and returns their results in input order, with an
 * unparsable address counted as unreachable.
 */
#include "device/tcp_probe.hpp"

#include <gtest/gtest.h>

#include "support/loopback_port.hpp"

namespace brix::device {
namespace {

using test::LoopbackPort;

TEST(TcpProbe, ReportsEachTarget) {
    const LoopbackPort open(LoopbackPort::Kind::kListening);
    const LoopbackPort closed(LoopbackPort::Kind::kClosed);
    const ProbeTarget targets[] = {open.target(), closed.target(), {"not-an-ip", 80}};
    EXPECT_EQ(tcp_reachable(targets), (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace brix::device
