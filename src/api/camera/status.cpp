/*
 * Gathers the camera service's state, its preview counters and gauges, and the stored
 * configuration into two read-only JSON answers. The values are read one after another, not under
 * a common lock, so an answer can mix moments when the pipeline starts or stops meanwhile. Figures
 * that do not apply are sent as null rather than left out, which keeps the set of members the same
 * in every answer. The URL masking used by the RTSP source list also lives here.
 */
#include "api/camera/status.hpp"

#include <filesystem>
#include <system_error>

#include <boost/json.hpp>

#include "auth/request_identity.hpp"
#include "clock/clock.hpp"
#include "db/database.hpp"
#include "device/arch.hpp"
#include "json/sorted_object.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/camera_store.hpp"
#include "services/camera/config/rtsp_userinfo.hpp"

namespace brix::api {
namespace {

boost::json::value optional_integer(std::optional<std::int64_t> value) {
    return value ? boost::json::value(*value) : boost::json::value(nullptr);
}

// Hundredths per second as a rate: 0 reads 0.0.
boost::json::value rate(std::uint32_t centi) {
    // The division is done in float and then widened, so 2997 becomes 29.97 as a float and about
    // 29.969999 as a double; dividing in double would change the digits clients receive.
    return boost::json::value(double{static_cast<float>(centi) / 100.0F});
}

// The view refers to a string literal, so it stays valid after the call.
std::string_view backend(camera::CameraService& camera) {
    return camera.is_running() ? "subprocess" : "idle";
}

}  // namespace

// A request without claims is treated like one without the admin role and gets the masked form, so
// a missing session can never reveal the password.
std::string rtsp_url_for_caller(const http::Request& request, std::string_view url) {
    const auto claims = auth::current_claims(request);
    return claims && claims->role == "admin" ? std::string(url) : camera::mask_rtsp_credentials(url);
}

http::Response camera_status(const http::Request&, const CameraRoutes& routes) {
    auto& camera = routes.camera;
    const auto started_at = camera.started_at();
    const bool running = camera.is_running();
    const auto arch = device::platform_arch(routes.paths);
    // The configuration may be absent, so each later use tests it first: the codec then falls back
    // to an empty string and passthrough to false.
    const auto config = camera::load_camera_config(*routes.database.lock(), arch);

    // These three stay null unless a recording is running, and each is filled on its own, so a
    // recording can show a start time while its name or size is still null.
    boost::json::value recording_started = nullptr;
    boost::json::value filename = nullptr;
    boost::json::value size = nullptr;
    const bool recording = camera.recording();
    if (recording) {
        recording_started = camera.recording_started_at();
        const auto path = camera.recording_path();
        if (auto name = camera.current_recording_filename()) filename = boost::json::value(name->c_str());
        std::error_code ec;
        if (path) {
            // The error_code overload reports a failure instead of throwing. A file that is
            // missing or cannot be read leaves the size null and the rest of the status is still
            // answered.
            const auto bytes = std::filesystem::file_size(*path, ec);
            if (!ec) size = bytes;
        }
    }
    // Each counter is loaded separately while packets may be flowing, so byte and packet totals
    // need not belong to exactly the same instant.
    const auto& mirror = camera.mirror_counters();
    const auto gauges = camera.gauges();
    auto preview = json::sorted_object({
        {"keyframe_requests_total", mirror.keyframe_requests_total.load()},
        {"lagged_packets_total", mirror.lagged_packets_total.load()},
        {"peer_count", camera.rtp_mirror().peer_count()},
        {"remb_bitrate_bps", mirror.remb_bitrate_bps.load()},
        {"rtp_bytes_total", mirror.rtp_bytes_total.load()},
        {"rtp_packets_total", mirror.rtp_packets_total.load()},
        {"rtp_port", camera.rtp_port()},
        {"write_bytes_total", mirror.write_bytes_total.load()},
        {"write_packets_total", mirror.write_packets_total.load()},
    });
    const auto pipeline_backend = backend(camera);
    // A running pipeline reports the codec it actually uses, which can differ from a configuration
    // saved since it started; a stopped one reports the configured codec.
    std::string active_codec = running ? camera.active_encoder_codec() : (config ? config->encoder_codec : "");
    // True only when a configuration exists, which is what makes reading config-> in the
    // passthrough members below valid.
    const bool passthrough = config && config->camera_type == "rtsp" && config->rtsp_passthrough;
    // The passthrough URL is masked here for every caller, administrators included, unlike
    // rtsp_url_for_caller. The start time is sent only while the pipeline runs and the time is
    // above 0, so a stopped camera does not show an old one.
    return http::Response::json(
        200,
        json::sorted_object({
            {"active_codec", boost::json::value(active_codec.c_str())},
            {"periodic_snapshots_this_recording", gauges.periodic_snapshots_this_recording},
            {"pipeline_ai_active", false},
            {"pipeline_backend", boost::json::value(boost::json::string_view(pipeline_backend))},
            {"pipeline_osd_active", false},
            {"recording", recording},
            {"recording_filename", filename},
            {"recording_size_bytes", size},
            {"recording_started_at_unix", recording_started},
            {"rtsp_passthrough", passthrough},
            {"rtsp_passthrough_codec",
             passthrough ? boost::json::value(config->encoder_codec.c_str()) : boost::json::value(nullptr)},
            {"rtsp_passthrough_url",
             passthrough ? boost::json::value(camera::mask_rtsp_credentials(camera::or_empty(config->rtsp_url)).c_str())
                         : boost::json::value(nullptr)},
            {"running", running},
            {"started_at_unix", optional_integer(running && started_at > 0 ? std::optional(started_at) : std::nullopt)},
            {"supervisor_restart_count", camera.restart_count()},
            {"webrtc_preview", std::move(preview)},
            {"wire_kbps", gauges.wire_kbps},
        }));
}

http::Response camera_stats(const http::Request&, const CameraRoutes& routes) {
    auto& camera = routes.camera;
    const auto pipeline_backend = backend(camera);
    // One copy of the gauges feeds all the rates and lag figures of this sample.
    const auto gauges = camera.gauges();
    const auto sampled =
        std::chrono::duration_cast<std::chrono::milliseconds>(routes.clock.system_now().time_since_epoch()).count();
    // The rates, lag figures, wire rate, restart count, backend and sample time are read live; the
    // members written as 0 or nullptr are constants whatever the camera does.
    return http::Response::json(
        200, json::sorted_object({
                 {"avg_encoded_frame_bytes", 0},
                 {"avg_preview_frame_bytes", 0},
                 {"encoded_bytes_total", 0},
                 {"encoded_frame_age_ms", nullptr},
                 {"encoded_frames_total", 0},
                 {"encoder_fps", rate(gauges.encoder_fps_centi)},
                 {"jitterbuffer", nullptr},
                 {"osd_fps", rate(gauges.osd_fps_centi)},
                 {"osd_frames_total", 0},
                 {"pipeline_backend", boost::json::value(boost::json::string_view(pipeline_backend))},
                 {"preview_bytes_total", 0},
                 {"preview_fps", rate(gauges.preview_fps_centi)},
                 {"preview_frames_total", 0},
                 {"preview_lag_events", gauges.preview_lag_events},
                 {"preview_lag_frames", gauges.preview_lag_frames},
                 {"sampled_at_unix_ms", sampled},
                 {"supervisor_restart_count", camera.restart_count()},
                 {"wire_kbps", gauges.wire_kbps},
             }));
}

}  // namespace brix::api
