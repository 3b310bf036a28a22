/*
 * Builds both texts from the stored camera configuration, not from the running pipeline, so they
 * describe what a start with the saved settings would use. The SDP route first checks that the
 * configured protocol has an SDP form and explains the refusal in plain text otherwise. The
 * pipeline route builds the text for the current site and hides secrets in two passes before it is
 * sent.
 */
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
#include "services/camera/output_kind.hpp"
#include "services/camera/pipeline/pipeline_text.hpp"
#include "services/camera/pipeline/stream_description.hpp"

namespace brix::api {

http::Response stream_sdp(const http::Request&, const CameraRoutes& routes) {
    const auto config = load_stored_camera_config(routes);
    // An unknown protocol and a known one without SDP are refused alike; testing kind first keeps
    // the dereference valid.
    if (const auto kind = camera::parse_output_kind(config.protocol); !kind || !camera::output_traits(*kind).has_sdp) {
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
    // The SDP session id is the current time in milliseconds. A clock set before 1970 gives a
    // negative count, which the cast would wrap to a huge number, so it becomes 0.
    auto answer = http::Response::text(
        200, camera::build_stream_sdp(config, session_id > 0 ? static_cast<std::uint64_t>(session_id) : 0),
        "application/sdp");
    answer.headers().set("Content-Disposition", "attachment; filename=\"zub-stream.sdp\"");
    answer.headers().set("Cache-Control", "no-store");
    return answer;
}

http::Response pipeline_string(const http::Request& request, const CameraRoutes& routes) {
    auth::require_admin(request);
    const auto config = load_stored_camera_config(routes);
    auto built = camera::build_pipeline(routes.camera.pipeline_site(config), config);
    if (!built) throw AppError::internal(built.error());
    std::string text = std::move(*built);
    // The empty check is essential: an empty string is found at every position, so the loop below
    // would insert markers without end.
    if (config.srt_passphrase && !config.srt_passphrase->empty()) {
        const auto& secret = *config.srt_passphrase;
        // The marker is 10 characters long, so after a match at 40 the search resumes at 50.
        // Resuming at 40 would never finish for a passphrase contained in the marker itself, such
        // as RED. Change both together.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10)) {
            text.replace(at, secret.size(), "<REDACTED>");
        }
    }
    return http::Response::json(200, boost::json::object{{"pipeline", camera::redact_for_log(text)}});
}

}  // namespace brix::api
