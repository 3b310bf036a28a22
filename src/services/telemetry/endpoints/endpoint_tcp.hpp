// A TCP ground-station endpoint, outbound only: the link thread queues each chunk (never
// waiting), and one writer thread per endpoint keeps a connection and writes the queue to it,
// reconnecting every 5 s while it is down. Frames taken while disconnected are dropped, so the
// queue never fills behind a missing station.
//
//   Disconnected --connect / reconnect--> Connected --write failed or timed out--> Disconnected
//   (the writer ends when `running` is found false after a pass, or its queue is closed and empty)
//
// A write that cannot finish within kTcpWriteLimit fails, and closing the queue cuts a connect
// or write short, so a station that stops reading holds neither the writer nor a stop.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "clock/clock.hpp"
#include "services/telemetry/endpoints/endpoint_queue.hpp"
#include "services/telemetry/endpoints/endpoint_sink.hpp"
#include "services/telemetry/endpoints/endpoint_status.hpp"

namespace brix::telemetry {

inline constexpr std::chrono::seconds kTcpFirstConnectLimit{3};
inline constexpr std::chrono::seconds kTcpReconnectLimit{1};
inline constexpr std::chrono::seconds kTcpReconnectEvery{5};
inline constexpr std::chrono::seconds kTcpWriteLimit{2};

// The link thread's side. Dropping the sink closes the queue.
class TcpEndpointSink final : public EndpointSink {
public:
    TcpEndpointSink(std::shared_ptr<EndpointQueue> queue, std::shared_ptr<EndpointStatus> status, const Clock& clock)
        : queue_(std::move(queue)), status_(std::move(status)), clock_(clock) {}
    ~TcpEndpointSink() override { queue_->close(); }
    TcpEndpointSink(const TcpEndpointSink&) = delete;
    TcpEndpointSink& operator=(const TcpEndpointSink&) = delete;

    // packets_sent and last_send_unix_s count queueings; drops counts evictions.
    void send(std::span<const std::uint8_t> chunk) override;
    void close() override { queue_->discard(); }

private:
    std::shared_ptr<EndpointQueue> queue_;
    std::shared_ptr<EndpointStatus> status_;
    const Clock& clock_;
};

struct TcpWriter {
    std::string name;
    sockaddr_storage address{};
    std::shared_ptr<EndpointQueue> queue;
    const std::atomic<bool>& running;
    const Clock& clock;
};

// The writer thread's body.
void run_tcp_endpoint_writer(const TcpWriter& writer);

}  // namespace brix::telemetry
