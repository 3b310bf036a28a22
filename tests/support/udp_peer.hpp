// A UDP socket on loopback playing a flight controller (or a stranger) against the server's
// link: it sends datagrams to a port and collects the MAVLink frames that come back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "services/telemetry/mavlink/mavlink_frame.hpp"
#include "support/bound_udp_socket.hpp"
#include "support/byte_streams.hpp"
#include "support/server_process.hpp"

namespace brix::test {

class UdpPeer {
public:
    UdpPeer();  // bound to 127.0.0.1, port 0

    std::uint16_t port() const { return socket_.port(); }
    void send_to(std::uint16_t port, const Bytes& datagram) const;

    // Receives until a checksum-verified frame satisfies the predicate, keeping every frame it
    // parsed in received(); none when none did before the deadline.
    std::optional<telemetry::mavlink::MavlinkFrame> wait_frame(
        const std::function<bool(const telemetry::mavlink::MavlinkFrame&)>& wanted,
        std::chrono::milliseconds deadline = std::chrono::seconds(10));
    const std::vector<telemetry::mavlink::MavlinkFrame>& received() const { return received_; }

private:
    BoundUdpSocket socket_;
    std::vector<telemetry::mavlink::MavlinkFrame> received_;
};

// The COMMAND_LONG that asks for AUTOPILOT_VERSION.
bool is_version_request(const telemetry::mavlink::MavlinkFrame& frame);

// A STUN binding request as an ICE connectivity check sends it (no attributes).
Bytes stun_binding_request();

}  // namespace brix::test
