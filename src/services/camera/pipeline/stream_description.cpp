/*
 * Describes a configuration's stream to receivers, as SDP text for the RTP output and as the size
 * and rate of the source. Both functions work from the configuration alone and keep no state. The
 * codec and FEC choices must agree with what the pipeline sends, because a player sets up its
 * decoder from this text.
 */
#include "services/camera/pipeline/stream_description.hpp"

#include <fmt/format.h>

#include "text/ip_address.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

struct SdpAddress {
    std::string_view type;
    std::string address;
};

// The destination in standard form; a host name (or no host) as the unspecified IPv4 address.
SdpAddress sdp_address(std::string_view host) {
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    const auto address = text::IpAddress::parse(host);
    if (!address) return {"IP4", "0.0.0.0"};
    return {address->is_v4() ? "IP4" : "IP6", address->to_string()};
}

// Any name other than "high" or "main" is announced as the last value.
std::string_view profile_level_id(std::string_view profile) {
    if (profile == "high") return "64002a";
    if (profile == "main") return "4d002a";
    return "42e02a";
}

}  // namespace

std::string build_stream_sdp(const CameraConfig& config, std::uint64_t session_id) {
    const auto [type, address] = sdp_address(config.destination_host);
    const bool h265 = config.encoder_codec == "h265";
    // The pipeline protects only H.264 with FEC; the payload list says what is really sent.
    const bool fec = config.fec_enabled && !h265;
    std::string sdp = "v=0\r\n";
    sdp += fmt::format("o=- {0} {0} IN {1} {2}\r\n", session_id, type, address);
    sdp += address == "0.0.0.0" ? fmt::format("s=Zub Live Stream (destined to {})\r\n", config.destination_host)
                                : std::string("s=Zub Live Stream\r\n");
    sdp += fmt::format("c=IN {} {}\r\n", type, address);
    sdp += "t=0 0\r\na=tool:brix-server\r\n";
    // With FEC the RED payload 121 is listed first, as the preferred format; it wraps the video
    // (96) and the ULPFEC data (122).
    sdp += fmt::format("m=video {} RTP/AVP {}\r\n", config.destination_port, fec ? "121 96 122" : "96");
    sdp += "a=sendonly\r\n";
    if (h265) {
        sdp += "a=rtpmap:96 H265/90000\r\n";
    } else {
        sdp += "a=rtpmap:96 H264/90000\r\n";
        sdp += fmt::format("a=fmtp:96 packetization-mode=1;profile-level-id={}\r\n",
                           profile_level_id(config.encoder_h264_profile));
    }
    if (fec) {
        sdp += "a=rtpmap:121 red/90000\r\na=fmtp:121 96/122\r\na=rtpmap:122 ulpfec/90000\r\n";
    }
    return sdp;
}

SourceFormat running_source_format(const CameraConfig& active) {
    if (active.camera_type == "rtsp" && active.rtsp_passthrough) {
        // Trimmed and lowered, so " 1080P " gives 1920x1080; an unrecognised name falls through to
        // the configured size.
        const auto size = text::ascii_lower(text::trim(active.source_resolution));
        if (size == "1080p") return {1920, 1080, active.framerate};
        if (size == "720p") return {1280, 720, active.framerate};
    }
    return {active.resolution_width, active.resolution_height, active.framerate};
}

}  // namespace brix::camera
