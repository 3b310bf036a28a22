// The counters of the loopback RTP mirror that feeds the browser preview: what it received and
// what the preview connections wrote, skipped and asked for. Written by the mirror and its
// connections, read by the status route; plain atomics, never reset.
#pragma once

#include <atomic>
#include <cstdint>

namespace brix::camera::webrtc {

struct RtpMirrorCounters {
    std::atomic<std::uint64_t> rtp_packets_total{0};
    std::atomic<std::uint64_t> rtp_bytes_total{0};
    std::atomic<std::uint64_t> write_packets_total{0};
    std::atomic<std::uint64_t> write_bytes_total{0};
    std::atomic<std::uint64_t> lagged_packets_total{0};
    std::atomic<std::uint64_t> keyframe_requests_total{0};
    std::atomic<std::uint64_t> remb_bitrate_bps{0};
};

}  // namespace brix::camera::webrtc
