/*
 * Opens a WebRTC preview by matching a browser's offer to the codec the camera really sends, and
 * then asks the encoder for key frames on the new session's timer. The offer passes through the
 * stored settings, the codec choice and the answer to the offer, in that order, and a refusal at
 * any step ends the request before a key frame is scheduled. The key-frame route asks the camera
 * service directly, while the remaining preview routes answer 503 with a text.
 */
#include "api/camera/preview.hpp"

#include <boost/describe.hpp>
#include <boost/json.hpp>

#include "api/camera/api_log.hpp"
#include "api/camera/control.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/webrtc/answer_offer.hpp"

namespace brix::api {
namespace {

// The browser's offer as JSON, with the two members of a WebRTC session description; their content
// is judged later by answer_offer.
struct RtcSessionDescription {
    std::string type;
    std::string sdp;
};
// Describes the members to the JSON reader, so a new field must be named here as well or it is not
// read.
BOOST_DESCRIBE_STRUCT(RtcSessionDescription, (), (type, sdp))

constexpr std::chrono::milliseconds kFirstPriming{350};
// Counted from the moment the first request runs, not from the offer, so the second comes about
// 2950 ms after the start.
constexpr std::chrono::milliseconds kSecondPriming{2600};

// Asks for a key frame soon after the browser connects, and once more a little later, so the
// picture starts without waiting for the encoder's next one. Runs on the session's thread.
void prime_keyframes(camera::webrtc::LivePreview& session, const camera::CameraService& camera) {
    // The callbacks hold references, so the camera service must outlive the session. A refused key
    // frame is logged at debug level and nothing more, as the picture still starts with the
    // encoder's next regular one.
    session.run_after(kFirstPriming, [&session, &camera] {
        if (auto forced = camera.force_keyframe(); !forced) {
            camera_api_log()->debug("webrtc_offer: initial keyframe priming skipped ({})", forced.error());
        }
        // Scheduled whether or not the first request succeeded, which gives a pipeline that was
        // not ready yet a second chance.
        session.run_after(kSecondPriming, [&camera] {
            if (auto forced = camera.force_keyframe(); !forced) {
                camera_api_log()->debug("webrtc_offer: delayed keyframe priming skipped ({})", forced.error());
            }
        });
    });
}

// The reason is sent as plain text, and no-store keeps a cache from repeating the refusal later.
http::Response no_in_process_pipeline(std::string body) {
    auto response = http::Response::text(503, std::move(body), "text/plain");
    response.headers().set("Cache-Control", "no-store");
    return response;
}

}  // namespace

// Needs an offer that parses, the web preview enabled in the stored settings and a codec of h264
// or h265; anything else is refused before a session is opened.
http::Response webrtc_offer(const http::Request& request, const CameraRoutes& routes) {
    auto offer = http::read_json_record<RtcSessionDescription>(request, json::UnknownMembers::kIgnore);
    if (!offer) return std::move(offer.error());

    const auto config = load_stored_camera_config(routes);
    if (!config.hls_enabled) throw AppError::bad_request("Web preview is disabled in camera settings");
    auto& camera = routes.camera;
    // The preview carries what the running pipeline sends, whatever was saved since.
    std::string codec = config.encoder_codec;
    // The running codec replaces the saved one if it is h264 or h265. With h265 saved and h264
    // running, the preview is negotiated as h264; any other running codec leaves the saved value
    // in place for the check below.
    if (camera.is_running()) {
        if (auto active = camera.active_encoder_codec(); active == "h264" || active == "h265") codec = active;
    }
    if (codec != "h264" && codec != "h265") {
        throw AppError::bad_request("WebRTC preview supports h264/h265, not encoder_codec=" + codec);
    }
    if (codec != config.encoder_codec) {
        camera_api_log()->info("webrtc_offer: using active pipeline codec {} instead of saved config {}", codec,
                               config.encoder_codec);
    }

    // Asked for anew with each offer, because the ports can change while the server runs.
    const auto server_ports = routes.server_ports();
    auto accepted = camera::webrtc::answer_offer({.type = offer->type, .sdp = offer->sdp},
                                                 {.mirror = camera.rtp_mirror(),
                                                  .registry = camera.previews(),
                                                  .server_ports = server_ports,
                                                  .clock = routes.clock},
                                                 codec, config.encoder_h264_profile);
    // A failure marked unavailable is the server's side and gives 503; the rest are laid to the
    // offer and give 400. The order matters, since the second test catches whatever the first lets
    // through.
    if (!accepted && accepted.error().unavailable) throw AppError::service_unavailable(accepted.error().text);
    if (!accepted) throw AppError::bad_request(accepted.error().text);
    // Comes after both error checks, because `accepted` holds a session only on success.
    prime_keyframes(*accepted->session, camera);

    boost::json::object answer;
    answer["type"] = accepted->answer.type;
    answer["sdp"] = accepted->answer.sdp;
    // The answer belongs to this one session, so it must not be served again from a cache.
    auto response = http::Response::json(200, answer);
    response.headers().set("Cache-Control", "no-store");
    return response;
}

http::Response preview_mjpg(const http::Request&, const CameraRoutes&) {
    return no_in_process_pipeline("Legacy MJPEG endpoint requires the vantor in-process JPEG snapshot branch");
}

http::Response preview_ws(const http::Request&, const CameraRoutes&) {
    return no_in_process_pipeline("preview.ws requires the vantor variant");
}

// The role is checked before the refusal is given, so a caller without the admin role does not
// reach the 503 text.
http::Response snapshot_jpg(const http::Request& request, const CameraRoutes&) {
    auth::require_admin(request);
    return no_in_process_pipeline(
        "Snapshot requires the vantor in-process pipeline (standard variant has no JPEG tap). Ensure the pipeline is "
        "running.");
}

// Here a refusal reaches the caller as 400 with the service's text, unlike the timed requests
// after an offer, which just log it.
http::Response force_keyframe(const http::Request& request, const CameraRoutes& routes) {
    auth::require_admin(request);
    auto forced = routes.camera.force_keyframe();
    if (!forced) throw AppError::bad_request(forced.error());
    return http::Response::json(200, boost::json::object{{"status", "ok"}});
}

}  // namespace brix::api
