/*
 * Tries an RTSP address for an administrator and reports whether the camera answered, with which
 * codec and resolution, and what to check if it did not. The request passes the address check and
 * the failure limit before a probe is started. The probe's output has its credentials hidden
 * before it goes on to the log and the answer. A probe that ran but failed counts towards the
 * limit of the calling address and is still answered with 200, while one that could not be started
 * is a 503.
 */
#include "api/camera/rtsp_probe.hpp"

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include "app_log/app_logger.hpp"
#include "auth/client_address.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/config_validation.hpp"
#include "services/camera/config/custom_pipeline_guard.hpp"
#include "services/camera/config/rtsp_userinfo.hpp"
#include "services/camera/source/rtsp_probe.hpp"
#include "text/helper_output.hpp"
#include "text/strings.hpp"

namespace brix::api {

// The address as typed by the user; it may hold a user name and password, so it must not be logged
// unmasked.
struct RtspProbeBody {
    std::string url;
};
BOOST_DESCRIBE_STRUCT(RtspProbeBody, (), (url))

namespace {

// Reported to the page as "timeout_ms". It is not passed to run_rtsp_probe, and the timeout hint
// spells out 4s on its own, so the three have to be kept in step by hand.
constexpr int kTimeoutMs = 4000;
// Bounds how much a talkative probe adds to one log entry; the answer's "raw_output" does not go
// through this limit.
constexpr std::size_t kLoggedLines = 5;

// The first lines of the output, as the application log shows them: a final line feed ends
// the last line and starts none.
std::string first_lines(std::string_view output) {
    // Joins the lines with a bar so that they fit one log entry: "a\r\nb\n" becomes "a | b". Empty
    // lines inside the text count towards the limit, and empty output gives an empty string.
    std::string joined;
    std::size_t taken = 0;
    for (std::size_t start = 0; taken < kLoggedLines && start < output.size(); ++taken) {
        // Without a further line feed find returns npos, which min turns into the end of the text;
        // `start` then moves past the size and the loop ends.
        const auto end = std::min(output.find('\n', start), output.size());
        auto line = output.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (taken > 0) joined += " | ";
        joined += line;
        start = end + 1;
    }
    return joined;
}

// Matches the exact words rtsp_probe_reason gives. A reason not listed here, or none, yields no
// hint and so null in the answer; a reason renamed there would silently lose its hint.
std::optional<std::string> hint_of(const std::optional<std::string>& reason) {
    if (!reason) return std::nullopt;
    if (*reason == "timeout") {
        return "RTSP DESCRIBE did not return within the 4s cap. Check the URL, the camera's network reachability "
               "(try ping), and that the camera is powered on and has finished booting.";
    }
    if (*reason == "unauthorized") {
        return "Camera returned 401 Unauthorized. Verify the user:password portion of the URL and that the account "
               "has stream-read privileges.";
    }
    if (*reason == "connection-refused") {
        return "RTSP control connection refused. Verify the port (default 554), that the RTSP service is running, "
               "and that no firewall is blocking inbound from this Pi. Camera media is still requested over UDP.";
    }
    if (*reason == "dns-failure") {
        return "DNS lookup failed. Use the camera's IP address directly, or verify the DNS entry resolves on this "
               "Pi.";
    }
    return std::nullopt;
}

// The authority of the URL after its scheme: up to the path or the end.

}  // namespace

http::Response probe_rtsp(const http::Request& request, const CameraRoutes& routes) {
    const auto body = http::read_json_record<RtspProbeBody>(request);
    if (!body) return body.error();
    auth::require_admin(request);
    // The trimmed copy is used from here on, for the probe as well as for masking, so both work on
    // the same text.
    const auto url = std::string(text::trim(body->url));
    if (url.empty() || !camera::is_ascii_max_512(url)) {
        throw AppError::bad_request(
            "rtsp_url validation failed \u2014 must be rtsp:// or rtsps://, no shell metachars, \u2264 512 bytes, "
            "ASCII only");
    }
    // The prefix keeps these entries apart from the other keys in the process-wide failure table,
    // and the address limits one caller without blocking the rest.
    const auto key = "rtsp-probe:" + auth::peer_address(request);
    if (routes.failures.is_rate_limited(key)) {
        throw AppError::too_many_requests("RTSP probe is rate-limited to 1 per 5 seconds");
    }
    const auto outcome = camera::run_rtsp_probe(url, routes.clock, routes.camera.gst_registry());
    if (!outcome) {
        // This error code means that the program to run was not found, which gets its own text
        // because installing it is the cure; other start failures carry the system's message.
        if (outcome.error().code == std::errc::no_such_file_or_directory) {
            throw AppError::service_unavailable("gst-launch-1.0 not installed on this host");
        }
        throw AppError::service_unavailable("probe spawn failed: " + outcome.error().message);
    }
    // Taken from the untouched outcome, while the text that leaves this function is built from
    // `output`, with the credentials hidden.
    const auto reason = camera::rtsp_probe_reason(*outcome);
    const auto output = camera::hide_rtsp_credentials(outcome->output, url);
    if (!outcome->ok) {
        // Reached when a probe ran and failed. A successful one, or one that never started, does
        // not add to the caller's count.
        routes.failures.record_failure(key);
        routes.app_log.log("warn", "rtsp-probe",
                           fmt::format("probe failed for {} ({}): {}", camera::mask_rtsp_credentials(url),
                                       reason.value_or("unknown"), first_lines(output)));
    }
    // Clients must read "ok", not the status, to learn the result. What the probe could not find
    // out, such as the codec, is sent as null, and the output is redacted once more before it is
    // shortened for the answer.
    return http::Response::json(
        200, json::sorted_object({
                 {"codec", json::nullable(outcome->codec)},
                 {"hint", json::nullable(hint_of(reason))},
                 {"latency_ms", outcome->latency_ms},
                 {"ok", outcome->ok},
                 {"raw_output", boost::json::string(text::helper_output_for_answer(camera::redact_for_log(output)))},
                 {"reason", json::nullable(reason)},
                 {"resolution", json::nullable(outcome->resolution)},
                 {"timeout_ms", kTimeoutMs},
             }));
}

}  // namespace brix::api
