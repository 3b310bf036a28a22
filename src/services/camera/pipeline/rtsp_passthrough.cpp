/*
 * Writes the whole pipeline text for an RTSP camera whose encoded stream is passed on as it is.
 * One tee named "enc" follows the parser, and each output is appended as a further branch that
 * starts from that name, so the tee must be written first. The wire output and recording feed are
 * always present; the preview mirror and HLS depend on the configuration.
 */
#include "services/camera/pipeline/rtsp_passthrough.hpp"

#include <fmt/format.h>

#include "services/camera/camera_log.hpp"
#include "services/camera/output_kind.hpp"
#include "services/camera/pipeline/encoder_segment.hpp"
#include "services/camera/pipeline/output_branches.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::camera {
namespace {

// source_ms goes to rtspsrc, jitter_ms to the separate jitter buffer behind it.
struct Latencies {
    int source_ms;
    int jitter_ms;
};

// A decoding fork off the tee needs more slack; SRT and RTSP clients tolerate more delay.
Latencies latencies(const CameraConfig& config) {
    // Tested first, so a non-RTP output gets the long latencies even when a decoding fork is on.
    if (!output_traits(output_kind(config)).is_rtp) return {100, 200};
    if (config.passthrough_browser_preview || config.passthrough_inference) return {75, 100};
    return {50, 50};
}

std::string hls_branch(const PipelineSite& site, const CameraConfig& config) {
    if (!hls_branch_wanted(config)) return "";
    if (is_h265(config)) {
        camera_log()->info(
            "RTSP passthrough: legacy HLS branch disabled \u2014 codec=h265 and HEVC-in-HLS is Safari-only. Web "
            "preview should use WebRTC; set the camera to H.264 in its app if the browser cannot decode HEVC.");
        return "";
    }
    // An unusable directory costs only this branch; the live outputs still run.
    if (auto refusal = check_path_safe(site.hls_dir)) {
        camera_log()->warn("Disabling HLS on passthrough: {}", text::sanitize_for_log(*refusal));
        return "";
    }
    return " enc. ! " + hls_sink_branch(site.hls_dir);
}

}  // namespace

PipelineText build_rtsp_passthrough_pipeline(const PipelineSite& site, const CameraConfig& config) {
    const auto address = rtsp_address(config);
    if (!address) return std::unexpected(address.error());

    const bool h265 = is_h265(config);
    const std::string_view depayloader = h265 ? "rtph265depay" : "rtph264depay";
    const auto parser = access_unit_parser(config);
    const auto [source_ms, jitter_ms] = latencies(config);

    std::string text = fmt::format(
        "rtspsrc location=\"{}\" latency={} drop-on-latency=true protocols=udp ! rtpjitterbuffer latency={} "
        "drop-on-latency=true ! {} ! {} ! tee name=enc ",
        *address, source_ms, jitter_ms, depayloader, parser);
    text += fmt::format(" enc. ! {} ! {}", kLiveQueue, wire_output(site, config));
    text += loopback_rtp_branch(config, "enc", site.recording_feed_port);
    // Only the exact spellings "h264" and "h265" get a mirror, although any other codec value is
    // depayloaded as H.264.
    if (config.hls_enabled && (config.encoder_codec == "h264" || h265)) {
        text += loopback_rtp_branch(config, "enc", site.mirror_port);
    }
    text += hls_branch(site, config);
    return text;
}

}  // namespace brix::camera
