#include "api/camera/stream.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "api/camera/control.hpp"
#include "auth/request_identity.hpp"
#include "clock/clock.hpp"
#include "error/app_error.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/custom_pipeline_guard.hpp"
#include "services/camera/pipeline/pipeline_text.hpp"
#include "text/ip_address.hpp"

namespace brix::api {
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

std::string_view profile_level_id(std::string_view profile) {
    if (profile == "high") return "64002a";
    if (profile == "main") return "4d002a";
    return "42e02a";
}

}  // namespace

std::string build_stream_sdp(const camera::CameraConfig& config, std::uint64_t session_id) {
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

http::Response stream_sdp(const http::Request&, const CameraRoutes& routes) {
    const auto config = load_stored_camera_config(routes);
    if (config.protocol != "udp") {
        auto refusal = http::Response::text(
            400,
            fmt::format("SDP download is only defined for protocol=udp (RTP/AVP); current config has "
                        "protocol={}. Change to UDP on the Camera page or use the native client for your "
                        "protocol.",
                        config.protocol),
            "text/plain");
        refusal.headers().set("Cache-Control", "no-store");
        return refusal;
    }
    const auto session_id =
        std::chrono::duration_cast<std::chrono::milliseconds>(routes.clock.system_now().time_since_epoch()).count();
    auto answer = http::Response::text(
        200, build_stream_sdp(config, session_id > 0 ? static_cast<std::uint64_t>(session_id) : 0), "application/sdp");
    answer.headers().set("Content-Disposition", "attachment; filename=\"zub-stream.sdp\"");
    answer.headers().set("Cache-Control", "no-store");
    return answer;
}

http::Response pipeline_string(const http::Request& request, const CameraRoutes& routes) {
    auth::require_admin(request);
    const auto config = load_stored_camera_config(routes);
    auto built = camera::build_pipeline(routes.camera.pipeline_site(), config, std::nullopt);
    if (!built) throw AppError::internal(built.error());
    std::string text = std::move(*built);
    if (config.srt_passphrase && !config.srt_passphrase->empty()) {
        const auto& secret = *config.srt_passphrase;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10)) {
            text.replace(at, secret.size(), "<REDACTED>");
        }
    }
    return http::Response::json(200, boost::json::object{{"pipeline", camera::redact_for_log(text)}});
}

}  // namespace brix::api
