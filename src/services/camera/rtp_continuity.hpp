// Keeps the wire's RTP stream one stream across restarts of the live pipeline: one
// synchronisation source for the service's lifetime, and the last packet the wire sent, seen on
// a loopback copy of every wire packet, from which a restarted pipeline's payloader takes up the
// sequence numbers and time stamps. A receiver of the SDP then sees a pause, not a new stream.
//
//   unbound ──listen(): port bound, receive thread "rtp-continuity" started──► watching
//   watching ──receive error: logged, thread ends──► unbound (the next listen binds again)
//
// Only RTP version 2 datagrams of the service's own synchronisation source count. Threads:
// listen and next_numbering from any thread (the camera's starts); one receive thread while
// watching. listen_mutex_ guards the socket's port and the thread handle, last_mutex_ the last
// packet, mark_mutex_ the marks a numbering sends the watch to catch it up; none is held while
// another is taken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "clock/clock.hpp"
#include "platform/unique_fd.hpp"
#include "platform/worker_thread.hpp"
#include "services/camera/pipeline/pipeline_site.hpp"

namespace brix::camera {

// The RTP clock of every video payload the pipeline sends.
inline constexpr std::uint32_t kVideoRtpClockRate = 90000;

class RtpContinuity {
public:
    // The synchronisation source is drawn here, never the payloader's "random" value.
    explicit RtpContinuity(const Clock& clock);
    ~RtpContinuity();
    RtpContinuity(const RtpContinuity&) = delete;
    RtpContinuity& operator=(const RtpContinuity&) = delete;

    // The loopback port the wire's copy goes to; bound, and its receive thread started, on the
    // first call after none ran. Error: "bind the RTP stream's copy: {reason}".
    std::expected<std::uint16_t, std::string> listen();

    // The next stream's numbering: the sequence number after the last packet sent, and its time
    // stamp moved on by the time since it came at the RTP clock rate, at least by one frame at
    // `framerate` (a restart that follows the last packet within a frame's time would otherwise
    // stamp its first picture beside the last one). Only the synchronisation source before any
    // packet was seen. Waits (at most 200 ms) until the watch has read every packet already on
    // its way, so that the new stream never repeats the old one's last sequence numbers, which a
    // receiver would drop as duplicates.
    RtpNumbering next_numbering(std::int32_t framerate);

    std::uint32_t ssrc() const { return ssrc_; }
    // The port listen() bound; 0 while unbound.
    std::uint16_t bound_port();

private:
    struct LastPacket {
        std::uint16_t sequence = 0;
        std::uint32_t timestamp = 0;
        Clock::Steady received_at{};
    };

    void receive_loop(platform::UniqueFd socket, std::stop_token stop);
    void catch_up();

    const Clock& clock_;
    const std::uint32_t ssrc_;

    std::mutex listen_mutex_;  // guards port_ and receiver_
    std::uint16_t port_ = 0;   // 0 while unbound
    platform::WorkerThread receiver_;

    mutable std::mutex last_mutex_;  // guards last_
    std::optional<LastPacket> last_;

    std::mutex mark_mutex_;  // guards the marks' numbers
    std::condition_variable mark_seen_;
    std::uint64_t marks_sent_ = 0;
    std::uint64_t marks_seen_ = 0;
};

}  // namespace brix::camera
