// The output segment of the camera pipeline: through a tee, the wire output to the ground
// station (RTP over UDP with optional forward error correction and a loopback copy of its
// packets, or an SRT listener), the HLS segmenter, the loopback RTP mirror of the browser
// preview and the recording feed.
// Pure text building; logs why a branch is left out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "services/camera/camera_config.hpp"
#include "services/camera/pipeline/pipeline_site.hpp"

namespace brix::camera {

// The leaky queue in front of every live branch: a slow branch drops frames instead of
// stalling the others.
inline constexpr std::string_view kLiveQueue =
    "queue leaky=downstream max-size-buffers=4 max-size-time=100000000 max-size-bytes=0";

// The pipeline run as a child process serves no RTSP clients: its wire branch discards video.
inline constexpr std::string_view kDiscardSink = "fakesink sync=false async=false silent=true";
void warn_rtsp_protocol_discards();

// The codec is H.265 only when spelled exactly "h265".
bool is_h265(const CameraConfig& config);

// One RTP packet per datagram of at most 1200 bytes, payload type 96; the parameter sets come
// from the parser ahead of it, once before every key frame.
std::string_view payloader(const CameraConfig& config);

// A branch off the tee named `tee` that sends the encoded stream, payloaded, to a loopback port
// of the service's own: the browser preview's mirror and the recording feed.
std::string loopback_rtp_branch(const CameraConfig& config, std::string_view tee, std::uint16_t port);

// destination_host without one pair of enclosing brackets.
std::string_view bare_host(std::string_view host);

// The transport-stream muxer and the SRT listener's sink; the passphrase property only when one
// is set.
std::string srt_output(const CameraConfig& config);

// The wire output after its queue, as the output kind asks: the payloader numbered as the site
// says (with FEC when it is on, for H.264) and the UDP sink, beside it a copy of every packet to
// the site's loopback port when it has one; the SRT listener; or the discarding sink.
std::string wire_output(const PipelineSite& site, const CameraConfig& config);

// The HLS segmenter after its own queue, writing into dir.
std::string hls_sink_branch(std::string_view dir);

// Whether the legacy HLS branch is written: HLS on, and a codec the browser preview cannot carry
// or ZUB_CAMERA_LEGACY_HLS_PREVIEW set to 1, on, yes or true (read at every call).
bool hls_branch_wanted(const CameraConfig& config);

// For a generated pipeline with hls_enabled on that will write no HLS: what the operator sets to
// have it written.
std::optional<std::string> hls_not_written_warning(const CameraConfig& config);

// Nothing, or why the path cannot stand unquoted in the pipeline text.
std::optional<std::string> check_path_safe(std::string_view path);

std::expected<std::string, std::string> output_branches(const PipelineSite& site, const CameraConfig& config);

}  // namespace brix::camera
