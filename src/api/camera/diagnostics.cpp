/*
 * Answers three diagnostic questions about the camera and its viewer. The rescan runs a fresh
 * camera listing and sets it beside the state files of the boot-time probe. The video probe reads
 * the pipeline gauges twice, one timer window apart, and reports how the lag counters grew. The
 * client address comes from the connection, or from forwarding headers when the connection comes
 * from the device itself.
 */
#include "api/camera/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include <boost/json.hpp>

#include "auth/client_address.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "clock/clock.hpp"
#include "device/arch.hpp"
#include "error/app_error.hpp"
#include "json/sorted_object.hpp"
#include "logger/process_log.hpp"
#include "platform/text_file.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/source/boot_camera_setup.hpp"
#include "services/camera/source/camera_rescan.hpp"
#include "services/camera/source/rpicam_listing.hpp"
#include "text/ip_address.hpp"
#include "text/number_text.hpp"
#include "text/strings.hpp"

namespace brix::api {
namespace {

// A rescan reports the probe as exhausted when no sensor is found and at least this many attempts
// are recorded: 4 attempts give false, 5 give true.
constexpr std::uint32_t kProbeMaxTries = 5;
constexpr std::chrono::seconds kProbeWindow{1};

// The first value of a forwarding header; a value with control or non-ASCII bytes (tab aside)
// counts as absent.
std::optional<std::string_view> forwarding_header(const http::Request& request, std::string_view name) {
    // The returned view points into the request's headers and must not outlive the request.
    const auto value = request.headers.get(name);
    if (!value) return std::nullopt;
    for (const char ch : *value) {
        // Whether plain char is signed depends on the platform; the cast makes bytes from 0x80 up
        // compare as large values. One such byte discards the whole header, not just its own
        // piece.
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 || c > 0x7e) && c != '\t') return std::nullopt;
    }
    return value;
}

// The attempt counter the boot-time probe keeps; 0 when it is missing or not a number.
std::uint32_t probe_attempts(const Paths& paths) {
    const auto content = read_text_file(camera::camera_probe_attempts_file(paths));
    if (!content) return 0;
    // Trimmed first because the file's text may end in a newline. A number too large for 32 bits
    // counts as 0 instead of being cut down: 4294967297 would otherwise turn into 1.
    const auto value = text::parse_unsigned(text::trim(*content));
    return value && *value <= UINT32_MAX ? static_cast<std::uint32_t>(*value) : 0;
}

// The first piece of the value that is an address the device could send video to.
std::optional<text::IpAddress> forwarded_address(std::string_view value) {
    // Pieces are tried from left to right. Surrounding brackets, as IPv6 addresses often have, are
    // stripped before parsing, and a piece that is no address, or is loopback or unspecified, is
    // skipped. With "unknown" first and a LAN address second, the second is returned.
    for (auto piece : text::comma_list(value)) {
        while (!piece.empty() && (piece.front() == '[' || piece.front() == ']')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == '[' || piece.back() == ']')) piece.remove_suffix(1);
        const auto address = text::IpAddress::parse(piece);
        if (address && !address->is_loopback() && !address->is_unspecified()) return address;
    }
    return std::nullopt;
}

// A counter can be lower in the second sample if it was reset in between, and unsigned subtraction
// would then wrap to a huge number. From 12 to 15 gives 3; from 12 to 3 gives 0.
std::uint64_t growth(std::uint64_t before, std::uint64_t after) {
    return after > before ? after - before : 0;
}

}  // namespace

http::Response camera_rescan(const http::Request& request, const CameraRoutes& routes) {
    auth::require_admin(request);
    // As with the boot routes, an unknown architecture is let through.
    if (const auto arch = device::platform_arch(routes.paths); arch && !device::arch_supports_csi(*arch)) {
        throw AppError::bad_request(
            "Raspberry Pi CSI diagnostics are not available on N100/x86_64 installs; use USB/V4L2 or RTSP camera "
            "sources");
    }
    // The prefix keeps rescan failures apart from the other kinds in the shared table, and the
    // address keeps one client's failures from blocking another.
    const auto key = "rescan:" + auth::peer_address(request);
    if (routes.failures.is_rate_limited(key))
        throw AppError::too_many_requests("Rescan is rate-limited to 1 per 5 seconds \u2014 click less often");
    auto rescan = camera::run_camera_rescan(routes.paths);
    if (!rescan) {
        // A missing program is reported before record_failure is reached, so it does not count
        // against the client.
        if (rescan.error().code == std::errc::no_such_file_or_directory)
            throw AppError::service_unavailable("rpicam-hello not installed on this host");
        // A camera stack that fails to start, or hangs until the limit, is worth slowing down.
        routes.failures.record_failure(key);
        throw AppError::service_unavailable("rpicam-hello spawn failed: " + rescan.error().message);
    }
    const auto sensor = camera::camera_zero_sensor(rescan->output);
    const auto attempts = probe_attempts(routes.paths);
    std::error_code ec;
    // With the error code overload a path that cannot be examined reads as "not done" instead of
    // throwing.
    const bool done = std::filesystem::exists(camera::camera_probe_done_marker(routes.paths), ec);
    boost::json::array overlays;
    for (const auto& overlay : rescan->config_overlays) overlays.emplace_back(overlay.c_str());
    return http::Response::json(
        200, json::sorted_object({
                 {"config_overlays", std::move(overlays)},
                 {"probe_attempts", attempts},
                 {"probe_done", done},
                 {"probe_exhausted", !sensor && attempts >= kProbeMaxTries},
                 {"probe_max_tries", kProbeMaxTries},
                 {"rpicam_hello_output", boost::json::value(rescan->output.c_str())},
                 {"sensor", sensor ? boost::json::value(sensor->c_str()) : boost::json::value(nullptr)},
             }));
}

// Takes the first sample at once and leaves the second to a timer callback that runs after this
// function has returned. The callback therefore copies the first sample and the start time and
// refers to the camera service and the clock directly, not to the request or the routes; those two
// must outlive the pending answer.
http::Response video_probe(const http::Request&, const CameraRoutes& routes) {
    auto& camera = routes.camera;
    const auto started = routes.clock.steady_now();
    const auto before = camera.gauges();
    // The window is a timer on the connection: no thread waits through it.
    return http::Response::later([&camera, &clock = routes.clock, started, before](http::Completion done) {
        std::move(done).after(kProbeWindow, [&camera, &clock, started, before] {
            // A timer can fire late, so the window is measured, not assumed to be one second. The
            // steady clock is used because a wall clock correction would distort the length; wall
            // time serves only for the sampling timestamp.
            const auto elapsed = clock.steady_now() - started;
            const auto window_ms =
                std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
            const auto after = camera.gauges();
            const bool running = camera.is_running();
            const auto sampled_at =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
            // A gst-launch-1.0 child reports no frame or byte counts, so every rate is 0.
            const auto zero_rate = text::json_number(0.0);
            // Written by hand with its keys in alphabetical order, so a new key belongs in its
            // sorted place. Doubled braces are literal ones, and {0} fills all five rates. The lag
            // values are differences between the samples, while wire_kbps is taken from the second
            // sample alone.
            return http::Response::text(
                200,
                fmt::format(R"({{"encoded_frame_age_ms":null,"encoder_fps":{0},"encoder_kbps":{0},"osd_fps":{0},)"
                            R"("pipeline_backend":"{1}","preview_fps":{0},"preview_kbps":{0},)"
                            R"("preview_lag_events_in_window":{2},"preview_lag_frames_in_window":{3},)"
                            R"("sampled_at_unix_ms":{4},"window_ms":{5},"wire_kbps_sampled":{6}}})",
                            zero_rate, running ? "subprocess" : "idle",
                            growth(before.preview_lag_events, after.preview_lag_events),
                            growth(before.preview_lag_frames, after.preview_lag_frames), sampled_at, window_ms,
                            after.wire_kbps),
                "application/json");
        });
    });
}

http::Response client_ip(const http::Request& request, const CameraRoutes&) {
    auth::require_admin(request);
    const auto peer = text::IpAddress::parse(request.peer);
    if (!peer) throw AppError::bad_request("Could not detect client IP");
    // Only a reverse proxy on the device itself may say whom it forwards for.
    auto chosen = *peer;
    // The first header that yields a usable address wins, x-real-ip before x-forwarded-for. If
    // neither does, the choice stays loopback and is refused below.
    if (peer->is_loopback()) {
        for (const auto* header : {"x-real-ip", "x-forwarded-for"}) {
            const auto value = forwarding_header(request, header);
            const auto forwarded = value ? forwarded_address(*value) : std::nullopt;
            if (forwarded) {
                chosen = *forwarded;
                break;
            }
        }
    }
    // Loopback remains here when a browser on the device itself, or a proxy that names no usable
    // client, made the request.
    if (chosen.is_loopback() || chosen.is_unspecified()) {
        throw AppError::bad_request(
            "Detected client IP is not reachable from the Pi; connect from the laptop over Ethernet, Wi-Fi, or VPN");
    }
    return http::Response::json(200, json::sorted_object({{"ip", boost::json::value(chosen.to_string().c_str())}}));
}

}  // namespace brix::api
