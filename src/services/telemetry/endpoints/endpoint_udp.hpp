// A UDP ground-station endpoint, both ways: each chunk of the flight controller's stream goes
// out as one datagram from the endpoint's own socket, and the datagrams the endpoint sends back
// to that socket are queued for the flight controller. Both run on the link thread, which polls
// the socket beside its link: chunks are gathered while the link thread works through one read
// and sent with one sendmmsg, and returns are taken when the socket polls readable. Nothing
// waits: a full send buffer only counts a drop.
//
// Only datagrams of 1 to 280 bytes (one MAVLink 2 frame at most) from the endpoint's own address
// and port are accepted; anything else is ignored and not counted.
#pragma once

#include <array>
#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "platform/unique_fd.hpp"
#include "services/telemetry/endpoints/endpoint_resolver.hpp"
#include "services/telemetry/endpoints/endpoint_sink.hpp"
#include "services/telemetry/endpoints/endpoint_status.hpp"
#include "services/telemetry/link/mavlink_tx_queue.hpp"

namespace brix::telemetry {

// A non-blocking UDP socket of the family, bound to all interfaces on an ephemeral port (an
// IPv6 socket also carries IPv4), with send room for a burst; the errno when it cannot be made.
std::expected<platform::UniqueFd, int> open_endpoint_socket(int family);

class UdpEndpointSink final : public EndpointSink {
public:
    static constexpr std::size_t kGathered = 16;
    static constexpr std::size_t kReturnBatch = 8;
    static constexpr std::size_t kReturnBytes = 2048;

    UdpEndpointSink(std::string name, platform::UniqueFd socket, std::shared_ptr<UdpDestination> destination,
                    std::shared_ptr<EndpointStatus> status, MavlinkTxQueue& tx_queue, const Clock& clock);

    void send(std::span<const std::uint8_t> chunk) override;
    void flush() override;
    int return_socket() const override { return socket_.get(); }
    void take_returns() override;
    void close() override { closed_.store(true); }

private:
    // One recvmmsg; the number of datagrams taken.
    std::size_t receive_returns(const sockaddr_storage* source);

    std::string name_;
    platform::UniqueFd socket_;
    std::shared_ptr<UdpDestination> destination_;
    std::shared_ptr<EndpointStatus> status_;
    MavlinkTxQueue& tx_queue_;
    const Clock& clock_;
    std::atomic<bool> closed_{false};
    std::vector<std::uint8_t> gathered_ = std::vector<std::uint8_t>(kGathered * kChunkSize);
    std::array<std::size_t, kGathered> gathered_sizes_{};
    std::size_t gathered_count_ = 0;
    std::vector<std::uint8_t> returned_ = std::vector<std::uint8_t>(kReturnBatch * kReturnBytes);
};

}  // namespace brix::telemetry
