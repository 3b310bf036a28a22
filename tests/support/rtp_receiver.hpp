// A UDP socket on 127.0.0.1 (port 0) standing in for a ground station or the preview mirror:
// it waits for the datagrams a pipeline sends and reads their RTP synchronisation source,
// sequence number and time stamp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace brix::test {

class RtpReceiver {
public:
    RtpReceiver();
    ~RtpReceiver();
    RtpReceiver(const RtpReceiver&) = delete;
    RtpReceiver& operator=(const RtpReceiver&) = delete;

    std::uint16_t port() const { return port_; }
    // The next datagram, none when nothing came before the deadline.
    std::optional<std::string> wait_datagram(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Drops whatever is queued.
    void drain();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The SSRC, sequence number and time stamp of an RTP datagram (0 for a datagram too short to
// hold one).
std::uint32_t rtp_ssrc(const std::string& datagram);
std::uint16_t rtp_sequence(const std::string& datagram);
std::uint32_t rtp_timestamp(const std::string& datagram);

}  // namespace brix::test
