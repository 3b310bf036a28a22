#include "api/camera/rtsp_probe.hpp"

#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include "api/camera/diagnostics.hpp"
#include "api/camera/status.hpp"
#include "api/camera/helper_output.hpp"
#include "app_log/app_logger.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "clock/clock.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/sorted_object.hpp"
#include "services/camera/config/config_validation.hpp"
#include "services/camera/config/custom_pipeline_guard.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::api {

struct RtspProbeBody {
    std::string url;
};
BOOST_DESCRIBE_STRUCT(RtspProbeBody, (), (url))

namespace {

constexpr int kTimeoutMs = 4000;
constexpr int kTimedOutStatus = 124;  // what timeout exits with when it ended the run
// timeout ends the run after 4 s; this only bounds a timeout that does not.
constexpr std::chrono::seconds kRunLimit{10};
constexpr std::size_t kLoggedLines = 5;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_word_byte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The word on its own, not inside a longer one.
bool contains_word(std::string_view text, std::string_view word) {
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const auto end = at + word.size();
        if ((at == 0 || !is_word_byte(text[at - 1])) && (end == text.size() || !is_word_byte(text[end]))) return true;
    }
    return false;
}

// A "401" in the output may be any number or a base64 parameter set; the camera's refusal
// always says "Unauthorized".
bool says_unauthorized(std::string_view lower) {
    return contains_word(lower, "unauthorized");
}

std::optional<std::string> announced_codec(std::string_view lower) {
    for (const auto* codec : {"h265", "h264"}) {
        for (const auto* form : {"encoding-name=(string){}", "encoding-name={}", "encoding-name: {}"}) {
            if (contains(lower, fmt::format(fmt::runtime(form), codec))) return codec;
        }
    }
    return std::nullopt;
}

std::optional<std::string> announced_resolution(std::string_view output) {
    const auto number_after = [&](std::string_view key) -> std::optional<std::uint32_t> {
        const auto value = caps_value_after(output, key);
        return value ? parse_leading_u32(*value) : std::nullopt;
    };
    const auto width = number_after("width");
    const auto height = number_after("height");
    if (!width || !height || *width < 160 || *width > 7680 || *height < 120 || *height > 4320) return std::nullopt;
    const auto size = fmt::format("{}x{}", *width, *height);

    auto rate = caps_value_after(output, "a-framerate");
    if (!rate) rate = caps_value_after(output, "framerate");
    const auto numerator = rate ? parse_leading_u32(*rate) : std::nullopt;
    if (!numerator) return size;
    auto fps = *numerator;
    const auto fraction = std::to_string(*numerator) + "/";
    if (rate->starts_with(fraction)) {
        const auto denominator = parse_leading_u32(rate->substr(fraction.size())).value_or(1);
        const auto rounded = std::round(static_cast<float>(*numerator) / static_cast<float>(std::max(denominator, 1U)));
        fps = rounded >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())
                  ? std::numeric_limits<std::uint32_t>::max()
                  : static_cast<std::uint32_t>(std::max(rounded, 0.0F));
    }
    if (fps < 1 || fps > 240) return size;
    return fmt::format("{}@{}", size, fps);
}

// The first lines of the output, as the application log shows them: a final line feed ends
// the last line and starts none.
std::string first_lines(std::string_view output) {
    std::string joined;
    std::size_t taken = 0;
    for (std::size_t start = 0; taken < kLoggedLines && start < output.size(); ++taken) {
        const auto end = std::min(output.find('\n', start), output.size());
        auto line = output.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (taken > 0) joined += " | ";
        joined += line;
        start = end + 1;
    }
    return joined;
}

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

boost::json::value optional_text(const std::optional<std::string>& text) {
    return text ? boost::json::value(boost::json::string(*text)) : boost::json::value(nullptr);
}

// The authority of the URL after its scheme: up to the path or the end.
std::string_view authority_at(std::string_view text) {
    return text.substr(0, std::min(text.find_first_of("/\"' \t\r\n,;"), text.size()));
}

}  // namespace

std::optional<std::string_view> caps_value_after(std::string_view text, std::string_view key) {
    for (const auto* form : {"{}=(int)", "{}=(fraction)", "{}=(string)", "{}=", "{}:"}) {
        const auto pattern = fmt::format(fmt::runtime(form), key);
        const auto at = text.find(pattern);
        if (at == std::string_view::npos) continue;
        auto rest = text.substr(at + pattern.size());
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t\n\v\f\r"), rest.size()));
        if (!rest.empty()) return rest;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_leading_u32(std::string_view text) {
    const auto digits = text.substr(0, std::min(text.find_first_not_of("0123456789"), text.size()));
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char digit : digits) {
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string hide_rtsp_credentials(std::string_view text, std::string_view url) {
    std::string hidden;
    hidden.reserve(text.size());
    const auto lower = text::ascii_lower(text);
    for (std::size_t i = 0; i < text.size();) {
        const auto scheme = std::string_view(lower).substr(i).starts_with("rtsp://")    ? 7
                            : std::string_view(lower).substr(i).starts_with("rtsps://") ? 8
                                                                                        : 0;
        if (scheme == 0) {
            hidden += text[i++];
            continue;
        }
        hidden += text.substr(i, scheme);
        i += scheme;
        const auto authority = authority_at(text.substr(i));
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            hidden += "***:***";
            i += at;
        }
    }
    // The password may also appear without its address around it.
    const auto authority = authority_at(url.substr(std::min(url.find("://"), url.size()) + 3));
    const auto user_info = authority.substr(0, std::min(authority.rfind('@'), authority.size()));
    const auto colon = user_info.find(':');
    if (user_info.size() == authority.size() || colon == std::string_view::npos) return hidden;
    const auto password = user_info.substr(colon + 1);
    if (password.empty()) return hidden;
    std::string out;
    for (std::size_t at = 0;;) {
        const auto found = hidden.find(password, at);
        out.append(hidden, at, found == std::string::npos ? std::string::npos : found - at);
        if (found == std::string::npos) return out;
        out += "***";
        at = found + password.size();
    }
}

RtspProbeOutcome read_rtsp_probe(std::string output, const services::ExitStatus& status,
                                 std::chrono::milliseconds latency) {
    RtspProbeOutcome outcome;
    const auto lower = text::ascii_lower(output);
    outcome.latency_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(latency.count(), 0));
    outcome.ok = contains(output, "PLAYING") && !contains(lower, "could not open resource") &&
                 !says_unauthorized(lower) && !contains(lower, "refused") && !contains(lower, "could not resolve");
    outcome.exited = status.code.has_value();
    outcome.exit_status = static_cast<std::uint8_t>(status.code.value_or(0));
    outcome.codec = announced_codec(lower);
    outcome.resolution = announced_resolution(output);
    outcome.output = std::move(output);
    return outcome;
}

std::expected<RtspProbeOutcome, services::ProcessError> run_rtsp_probe(const std::string& url, const Clock& clock) {
    const auto began = clock.steady_now();
    auto ran = services::run_with_timeout(
        services::Command{.program = "timeout",
                          .args = {"4s", "gst-launch-1.0", "-v", "rtspsrc", "location=" + url, "latency=100",
                                   "protocols=udp", "timeout=3000000", "!", "fakesink", "sync=false"},
                          .env = std::nullopt,
                          .stdin_mode = services::Command::Stdin::kNull},
        kRunLimit);
    if (!ran) return std::unexpected(std::move(ran.error()));
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - began);
    return read_rtsp_probe(text::to_valid_utf8(ran->stdout_bytes) + "\n" + text::to_valid_utf8(ran->stderr_bytes),
                           ran->status, latency);
}

std::optional<std::string> rtsp_probe_reason(const RtspProbeOutcome& outcome) {
    if (outcome.exited && outcome.exit_status == kTimedOutStatus) return "timeout";
    if (outcome.ok) return std::nullopt;
    const auto lower = text::ascii_lower(outcome.output);
    if (says_unauthorized(lower)) return "unauthorized";
    if (contains(lower, "refused")) return "connection-refused";
    if (contains(lower, "could not resolve")) return "dns-failure";
    return "unknown";
}

http::Response probe_rtsp(const http::Request& request, const CameraRoutes& routes) {
    const auto body = http::read_json_record<RtspProbeBody>(request);
    if (!body) return body.error();
    auth::require_admin(request);
    const auto url = std::string(text::trim(body->url));
    if (url.empty() || !camera::is_ascii_max_512(url)) {
        throw AppError::bad_request(
            "rtsp_url validation failed \u2014 must be rtsp:// or rtsps://, no shell metachars, \u2264 512 bytes, "
            "ASCII only");
    }
    const auto key = "rtsp-probe:" + peer_address(request);
    if (routes.failures.is_rate_limited(key)) {
        throw AppError::too_many_requests("RTSP probe is rate-limited to 1 per 5 seconds");
    }
    const auto outcome = run_rtsp_probe(url, routes.clock);
    if (!outcome) {
        if (outcome.error().code == std::errc::no_such_file_or_directory) {
            throw AppError::service_unavailable("gst-launch-1.0 not installed on this host");
        }
        throw AppError::service_unavailable("probe spawn failed: " + outcome.error().message);
    }
    const auto reason = rtsp_probe_reason(*outcome);
    const auto output = hide_rtsp_credentials(outcome->output, url);
    if (!outcome->ok) {
        routes.failures.record_failure(key);
        routes.app_log.log("warn", "rtsp-probe",
                           fmt::format("probe failed for {} ({}): {}", mask_rtsp_credentials(url),
                                       reason.value_or("unknown"), first_lines(output)));
    }
    return http::Response::json(
        200, json::sorted_object({
                 {"codec", optional_text(outcome->codec)},
                 {"hint", optional_text(hint_of(reason))},
                 {"latency_ms", outcome->latency_ms},
                 {"ok", outcome->ok},
                 {"raw_output", boost::json::string(helper_output_for_answer(camera::redact_for_log(output)))},
                 {"reason", optional_text(reason)},
                 {"resolution", optional_text(outcome->resolution)},
                 {"timeout_ms", kTimeoutMs},
             }));
}

}  // namespace brix::api
