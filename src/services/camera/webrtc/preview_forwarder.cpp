/*
 * Turns one mirrored packet into zero or more packets to write. While waiting, seen_ is the union
 * of the parameter sets in held_, and clear_held empties both together so that they stay in step.
 * When seen_ covers complete_, the held packets go out in arrival order and later ones pass
 * straight through.
 */
#include "services/camera/webrtc/preview_forwarder.hpp"

namespace brix::camera::webrtc {

PreviewForwarder::PreviewForwarder(std::string_view codec, RtpMirrorCounters& counters)
    : h265_(is_h265_codec(codec)),
      complete_(h265_ ? kH265Vps | kH265Sps | kH265Pps : kH264Sps | kH264Pps),
      group_start_(h265_ ? kH265Vps : kH264Sps),
      counters_(counters) {
    held_.reserve(kMaxHeld);
}

void PreviewForwarder::on_packet(const MirroredPacket& packet, Clock::Steady now,
                                 std::vector<stream::SharedBytes>& out) {
    // Age is tested before the state, so a stale packet also discards what was held; one aged
    // exactly 500 ms still passes.
    if (now - packet.received_at > kStaleAfter) {
        counters_.lagged_packets_total.fetch_add(1, std::memory_order_relaxed);
        resynchronise();
        return;
    }
    if (forwarding_) {
        out.push_back(as_forwarded(packet.data));
        return;
    }
    const auto carried = parameter_sets_in(*packet.data, h265_);
    if (carried == 0) return;
    const bool incomplete = (seen_ & complete_) != complete_;
    // A new group start before completion begins afresh, so sets of two groups are not mixed: an
    // H.264 SPS followed by another SPS keeps just the second.
    if ((carried & group_start_) && seen_ != 0 && incomplete) {
        clear_held();
    } else if (held_.size() >= kMaxHeld) {
        clear_held();
    }
    seen_ |= carried;
    held_.push_back(packet.data);
    if ((seen_ & complete_) == complete_) {
        forwarding_ = true;
        for (const auto& held : held_) out.push_back(as_forwarded(held));
        clear_held();
    }
}

stream::SharedBytes PreviewForwarder::as_forwarded(const stream::SharedBytes& packet) const {
    constexpr std::uint8_t kMarker = 0x80;
    if (h265_ || packet->size() < 2 || ((*packet)[1] & kMarker) == 0 || !holds_only_h264_parameter_sets(*packet)) {
        return packet;
    }
    // The bytes are shared with other sessions, so the marker is cleared in a copy.
    auto cleared = std::make_shared<stream::Bytes>(*packet);
    (*cleared)[1] &= static_cast<std::uint8_t>(~kMarker);
    return cleared;
}

void PreviewForwarder::on_lag(std::uint64_t missed) {
    counters_.lagged_packets_total.fetch_add(missed, std::memory_order_relaxed);
    resynchronise();
}

void PreviewForwarder::resynchronise() {
    clear_held();
    forwarding_ = false;
    counters_.keyframe_requests_total.fetch_add(1, std::memory_order_relaxed);
}

void PreviewForwarder::clear_held() {
    held_.clear();
    seen_ = 0;
}

}  // namespace brix::camera::webrtc
