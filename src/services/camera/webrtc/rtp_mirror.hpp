// The loopback RTP mirror that feeds the browser previews: the camera pipeline sends its RTP
// packets to 127.0.0.1 at the mirror port; the mirror receives each once and publishes it to
// every preview session's receiver of a bounded broadcast (2048 items; a lagging session loses
// the oldest and is told how many). It keeps the preview's counters.
//
//   stopped ──start(): port bound, receive thread started──► running
//   running ──receive error: thread ends──► stopped (the next start binds again)
//
// Only RTP version 2 with payload type 96 from 127.0.0.1 is taken; anything else is dropped
// and counted. Threads: start, subscribe and the readers from any thread; one receive thread
// "rtp-mirror" while running. running_mutex_ guards running_ and the receive thread handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/broadcast.hpp"
#include "platform/unique_fd.hpp"
#include "platform/worker_thread.hpp"
#include "services/camera/webrtc/mirrored_packet.hpp"
#include "services/camera/webrtc/rtp_mirror_counters.hpp"

namespace brix::camera::webrtc {

class RtpMirror {
public:
    using Queue = platform::Broadcast<MirroredPacket>;
    static constexpr std::size_t kQueueCapacity = 2048;
    static constexpr std::uint8_t kPayloadType = 96;

    // Port 0 binds an ephemeral port (tests); bound_port() tells which.
    RtpMirror(const Clock& clock, std::uint16_t port);
    ~RtpMirror();
    RtpMirror(const RtpMirror&) = delete;
    RtpMirror& operator=(const RtpMirror&) = delete;

    // Binds 127.0.0.1 at the port and starts receiving, unless that already runs. Concurrent
    // callers bind once. Error: "bind WebRTC RTP mirror {address}: {reason}".
    std::expected<void, std::string> start();
    bool running() const;

    Queue::Receiver subscribe() { return queue_.subscribe(); }
    // Live preview sessions: the receivers subscribed now.
    std::size_t peer_count() const { return queue_.receiver_count(); }

    RtpMirrorCounters& counters() { return counters_; }
    const RtpMirrorCounters& counters() const { return counters_; }
    // Datagrams refused for their sender, version or payload type.
    std::uint64_t rejected_packets_total() const { return rejected_.load(std::memory_order_relaxed); }

    std::uint16_t rtp_port() const { return port_; }
    // The port bound by the last successful start; 0 before.
    std::uint16_t bound_port() const { return bound_port_.load(); }

private:
    void receive_loop(platform::UniqueFd socket, std::stop_token stop);
    void take(const std::uint8_t* data, std::size_t length);

    const Clock& clock_;
    const std::uint16_t port_;
    Queue queue_{kQueueCapacity};
    RtpMirrorCounters counters_;
    std::atomic<std::uint64_t> rejected_{0};
    std::atomic<std::uint16_t> bound_port_{0};

    mutable std::mutex running_mutex_;  // guards running_ and receiver_
    bool running_ = false;
    platform::WorkerThread receiver_;
};

}  // namespace brix::camera::webrtc
