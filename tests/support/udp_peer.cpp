/*
 * Plays one end of a UDP conversation: datagrams leave from a single bound socket, and replies to
 * that socket are parsed into frames and tested against a caller's predicate. Frames accumulate in
 * received_ across calls to wait_frame. The free functions recognise one MAVLink command and build
 * a bare STUN header.
 */
#include "support/udp_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "services/telemetry/mavlink/crc_extra.hpp"
#include "services/telemetry/mavlink/messages.hpp"
#include "support/fc_frames.hpp"

namespace brix::test {

UdpPeer::UdpPeer() {
    if (!socket_.bound()) throw std::runtime_error("UdpPeer: bind");
}

void UdpPeer::send_to(std::uint16_t port, const Bytes& datagram) const {
    const auto address = loopback(port);
    if (::sendto(socket_.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) < 0) {
        throw std::runtime_error("UdpPeer: sendto");
    }
}

std::optional<telemetry::mavlink::MavlinkFrame> UdpPeer::wait_frame(
    const std::function<bool(const telemetry::mavlink::MavlinkFrame&)>& wanted, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Larger than the biggest possible UDP payload, so no datagram is cut short.
    Bytes datagram(65536);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{.fd = socket_.fd(), .events = POLLIN, .revents = 0};
        // A timeout, an interrupted poll or a failed receive goes back to the top, where the
        // remaining time is computed again, so retries can't stretch the deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const auto got = ::recv(socket_.fd(), datagram.data(), datagram.size(), 0);
        if (got <= 0) continue;
        for (const auto& frame : parse_all(std::span(datagram.data(), static_cast<std::size_t>(got)))) {
            // Stored before the predicate is asked, so rejected frames are kept too.
            received_.push_back(frame);
            if (wanted(frame)) return frame;
        }
    }
}

bool is_version_request(const telemetry::mavlink::MavlinkFrame& frame) {
    if (frame.msg_id != telemetry::mavlink::msg_id::kCommandLong) return false;
    std::uint16_t command = 0;
    // The command follows seven four-byte floats, hence offset 7 * 4 = 28.
    std::memcpy(&command, frame.payload.data() + 28, sizeof command);
    return command == 520;
}

Bytes stun_binding_request() {
    // Type 0x0001, length 0, the magic cookie 0x2112A442, a 96-bit transaction id.
    Bytes request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    // Twelve id bytes, 1 to 12, complete the 20-byte header.
    for (std::uint8_t i = 1; i <= 12; ++i) request.push_back(i);
    return request;
}

}  // namespace brix::test
