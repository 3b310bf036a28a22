// What one preview session forwards of the mirrored stream. A browser's decoder can start only
// after the codec's parameter sets, so the session waits for a complete set, holding the
// parameter-set packets it sees, then writes them and every packet after; a packet that waited
// too long, or a gap from lagging behind the mirror, sends it back to waiting.
//
//   waiting ──held packets complete the set──► forwarding
//   forwarding ──stale packet or lag report──► waiting
//
// An H.264 packet of parameter sets alone is written without its RTP marker bit: the slices of
// its access unit follow it, and a browser takes a marker for the end of a frame, drops the
// one it holds and asks for a key frame. Every other packet is written as it came.
//
// Counts lagged packets and resynchronisations into the mirror's counters. Used by the
// session's own thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "services/camera/webrtc/mirrored_packet.hpp"
#include "services/camera/webrtc/parameter_sets.hpp"
#include "services/camera/webrtc/rtp_mirror_counters.hpp"

namespace brix::camera::webrtc {

class PreviewForwarder {
public:
    // An item older than this when taken from the queue is dropped.
    static constexpr std::chrono::milliseconds kStaleAfter{500};
    // Parameter-set packets held while waiting for the set to complete.
    static constexpr std::size_t kMaxHeld = 8;

    PreviewForwarder(std::string_view codec, RtpMirrorCounters& counters);

    // Appends to `out` the packets to write now, oldest first.
    void on_packet(const MirroredPacket& packet, Clock::Steady now, std::vector<stream::SharedBytes>& out);
    // The session fell `missed` items behind the mirror and lost them.
    void on_lag(std::uint64_t missed);

    bool forwarding() const { return forwarding_; }

private:
    stream::SharedBytes as_forwarded(const stream::SharedBytes& packet) const;
    void resynchronise();
    void clear_held();

    const bool h265_;
    const ParameterSetFlags complete_;
    const ParameterSetFlags group_start_;
    RtpMirrorCounters& counters_;
    bool forwarding_ = false;
    ParameterSetFlags seen_ = 0;
    std::vector<stream::SharedBytes> held_;
};

}  // namespace brix::camera::webrtc
