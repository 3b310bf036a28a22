#include "services/camera/pipeline/output_branches.hpp"

#include <fmt/format.h>

#include "config/env.hpp"
#include "services/camera/camera_log.hpp"
#include "services/camera/output_kind.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

std::string udp_sink(std::string_view host, std::int32_t port) {
    return fmt::format("udpsink host={} port={} sync=false async=false", host, port);
}

// The payloader properties of the numbering's members that are set.
std::string numbering_properties(const RtpNumbering& numbering) {
    std::string properties;
    if (numbering.ssrc) properties += fmt::format(" ssrc={}", *numbering.ssrc);
    if (numbering.next_sequence) properties += fmt::format(" seqnum-offset={}", *numbering.next_sequence);
    if (numbering.next_timestamp) properties += fmt::format(" timestamp-offset={}", *numbering.next_timestamp);
    return properties;
}

}  // namespace

void warn_rtsp_protocol_discards() {
    camera_log()->warn(
        "rtsp protocol selected on subprocess pipeline (standard variant) \u2014 wire branch is a fakesink, no "
        "external clients will see video. Use the vantor build for an actual RTSP server, or pick udp/srt.");
}

bool is_h265(const CameraConfig& config) {
    return config.encoder_codec == "h265";
}

std::string_view payloader(const CameraConfig& config) {
    // The parser ahead of every payloader puts the parameter sets once before each key frame's
    // access unit; a payloader that repeated them before each slice would start a new picture
    // at every slice of a multi-slice key frame.
    return is_h265(config) ? "rtph265pay config-interval=0 pt=96 mtu=1200 aggregate-mode=zero-latency"
                           : "rtph264pay config-interval=0 pt=96 mtu=1200 aggregate-mode=zero-latency";
}

std::string loopback_rtp_branch(const CameraConfig& config, std::string_view tee, std::uint16_t port) {
    return fmt::format(" {}. ! {} ! {} ! {}", tee, kLiveQueue, payloader(config), udp_sink("127.0.0.1", port));
}

std::string_view bare_host(std::string_view host) {
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::string srt_output(const CameraConfig& config) {
    // A live-mode SRT message carries at most 1316 bytes: seven whole transport-stream packets
    // per buffer, or the large buffers (the key frames with their parameter sets) never leave.
    auto output =
        fmt::format("mpegtsmux alignment=7 ! srtsink uri=srt://:{} latency={} mode=listener wait-for-connection=false",
                    config.destination_port, config.srt_latency);
    if (config.srt_passphrase && !config.srt_passphrase->empty()) {
        output += fmt::format(" passphrase={} pbkeylen=16", *config.srt_passphrase);
    }
    return output;
}

std::string wire_output(const PipelineSite& site, const CameraConfig& config) {
    const auto kind = output_kind(config);
    switch (kind) {
        case OutputKind::kSrt:
            return srt_output(config);
        case OutputKind::kRtsp:
            // There is no host to send to: a udpsink without one would not parse.
            warn_rtsp_protocol_discards();
            return std::string(kDiscardSink);
        case OutputKind::kUdp:
            break;
    }
    auto payload = std::string(payloader(config)) + numbering_properties(site.numbering);
    if (config.fec_enabled && output_traits(kind).carries_fec && !is_h265(config)) {
        payload += fmt::format(" ! rtpulpfecenc pt=122 percentage={} ! rtpredenc pt=121", config.fec_percentage);
    }
    const auto destination = udp_sink(bare_host(config.destination_host), config.destination_port);
    if (site.wire_copy_port == 0) return payload + " ! " + destination;
    // The copy is taken after forward error correction, which numbers its own packets into the
    // stream: it sees the sequence numbers the receivers see.
    return fmt::format("{} ! tee name=wire ! {} wire. ! {}", payload, destination,
                       udp_sink("127.0.0.1", site.wire_copy_port));
}

std::string hls_sink_branch(std::string_view dir) {
    return fmt::format(
        "queue leaky=downstream max-size-buffers=2 max-size-time=100000000 max-size-bytes=0 ! mpegtsmux ! hlssink "
        "location={0}segment%05d.ts playlist-location={0}stream.m3u8 max-files=6 target-duration=1",
        dir);
}

bool hls_branch_wanted(const CameraConfig& config) {
    if (!config.hls_enabled) return false;
    if (config.encoder_codec != "h264" && config.encoder_codec != "h265") return true;
    return config::env_flag("ZUB_CAMERA_LEGACY_HLS_PREVIEW");
}

std::optional<std::string> hls_not_written_warning(const CameraConfig& config) {
    const bool custom = config.custom_pipeline && !config.custom_pipeline->empty();
    if (!config.hls_enabled || custom || hls_branch_wanted(config)) return std::nullopt;
    return fmt::format(
        "hls_enabled is on, but an {} pipeline writes no HLS (/hls/stream.m3u8) while "
        "ZUB_CAMERA_LEGACY_HLS_PREVIEW is unset: the browser preview carries the video; set "
        "ZUB_CAMERA_LEGACY_HLS_PREVIEW=1 for the service to write HLS too",
        config.encoder_codec == "h265" ? "H.265" : "H.264");
}

std::optional<std::string> check_path_safe(std::string_view path) {
    if (text::contains_white_space(path) || path.find_first_of("\"$&';\\`|") != std::string_view::npos) {
        return fmt::format("pipeline path contains unsafe characters: {}", path);
    }
    return std::nullopt;
}

std::expected<std::string, std::string> output_branches(const PipelineSite& site, const CameraConfig& config) {
    const bool mirror = config.hls_enabled && (config.encoder_codec == "h264" || config.encoder_codec == "h265");
    bool hls = hls_branch_wanted(config);
    if (hls) {
        if (auto refusal = check_path_safe(site.hls_dir)) {
            camera_log()->warn("Disabling HLS: {}", text::sanitize_for_log(*refusal));
            hls = false;
        }
    }
    std::string out = fmt::format("tee name=t ! {} ! {}", kLiveQueue, wire_output(site, config));
    if (hls) out += " t. ! " + hls_sink_branch(site.hls_dir);
    if (mirror) out += loopback_rtp_branch(config, "t", site.mirror_port);
    // The feed is sent whether or not a recording runs, so a recording's start needs no change here.
    return out + loopback_rtp_branch(config, "t", site.recording_feed_port);
}

}  // namespace brix::camera
