// One ground-station endpoint as the link thread feeds it: every chunk of the flight
// controller's stream goes to every sink, in the endpoints' order. A sink never waits for the
// network; its outcome shows only in the endpoint's counters. Used by the link thread alone,
// except close(), which the telemetry service calls when the endpoint leaves the running link;
// the service and the link thread share the sinks, and the last to let go closes the socket.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace brix::telemetry {

// The largest piece of the flight controller's stream the link thread hands on at once.
inline constexpr std::size_t kChunkSize = 2048;

class EndpointSink {
public:
    virtual ~EndpointSink() = default;

    // A chunk of at most 2048 bytes, not aligned to frames.
    virtual void send(std::span<const std::uint8_t> chunk) = 0;
    // Hands on what send() gathered; called once the chunks of a read are all sent.
    virtual void flush() {}
    // The socket on which the endpoint's own datagrams come back, for the link thread's poll;
    // -1 when the endpoint sends nothing back.
    virtual int return_socket() const { return -1; }
    // Takes what waits on return_socket(); called when it polled readable.
    virtual void take_returns() {}
    // From any thread: the endpoint was removed or disabled. Nothing more goes out to it (what
    // a TCP writer had queued is dropped) and nothing it sends back is taken.
    virtual void close() = 0;
};

using EndpointSinks = std::vector<std::shared_ptr<EndpointSink>>;

}  // namespace brix::telemetry
