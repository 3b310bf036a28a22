/*
 * Tries an RTSP address by running gst-launch-1.0 on it for a few seconds and reading what it
 * prints. run_rtsp_probe() passes the output, exit status and elapsed time to read_rtsp_probe(),
 * which fills the outcome, and rtsp_probe_reason() turns an outcome into a short reason. The
 * outcome keeps the output unmasked; hide_rtsp_credentials() is a separate step that needs the
 * address as well as the text.
 */
#include "services/camera/source/rtsp_probe.hpp"

#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "clock/clock.hpp"
#include "services/camera/config/rtsp_userinfo.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera {

namespace {

constexpr int kTimedOutStatus = 124;  // what timeout exits with when it ended the run
// timeout ends the run after 4 s; this only bounds a timeout that does not.
constexpr std::chrono::seconds kRunLimit{10};
// Where an address ends in free text: a quote, blank or separator after it.
constexpr std::string_view kAddressEnds = "\"' \t\r\n,;";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_word_byte(char c) {
    // The cast is needed because isalnum is undefined for negative values, which bytes of UTF-8
    // text can have where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The word on its own, not inside a longer one.
bool contains_word(std::string_view text, std::string_view word) {
    // After a hit inside a longer word the search goes on one byte further, so a later hit can
    // still count. "unauthorized_user" is no match, as '_' is a word byte, while "(unauthorized)"
    // is one.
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
    // Expects lowercased text, since the patterns are lowercase. H.265 is looked for first and
    // wins when both codecs are announced.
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
    // Both numbers must be present and within 160 to 7680 by 120 to 4320; otherwise nothing is
    // returned, not even a frame rate.
    if (!width || !height || *width < 160 || *width > 7680 || *height < 120 || *height > 4320) return std::nullopt;
    const auto size = fmt::format("{}x{}", *width, *height);

    // A value found under a-framerate takes precedence over one found under framerate.
    auto rate = caps_value_after(output, "a-framerate");
    if (!rate) rate = caps_value_after(output, "framerate");
    const auto numerator = rate ? parse_leading_u32(*rate) : std::nullopt;
    if (!numerator) return size;
    auto fps = *numerator;
    const auto fraction = std::to_string(*numerator) + "/";
    // With a slash after the number the rate is a rounded fraction: "30000/1001" is 29.97 and
    // gives 30. Without one, as in "25.0", the leading 25 stands. A denominator that is missing or
    // zero counts as 1.
    if (rate->starts_with(fraction)) {
        const auto denominator = parse_leading_u32(rate->substr(fraction.size())).value_or(1);
        const auto rounded = std::round(static_cast<float>(*numerator) / static_cast<float>(std::max(denominator, 1U)));
        // The largest uint32 becomes 4294967296 as a float, and converting a float that large back
        // is undefined, so such values are capped first.
        fps = rounded >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())
                  ? std::numeric_limits<std::uint32_t>::max()
                  : static_cast<std::uint32_t>(std::max(rounded, 0.0F));
    }
    // A rate outside 1 to 240, such as the 0 from "0/1", is left out and the size is returned
    // alone; otherwise the result looks like "1920x1080@30".
    if (fps < 1 || fps > 240) return size;
    return fmt::format("{}@{}", size, fps);
}

}  // namespace

// The view runs from the value to the end of text, not to the end of the value, so callers parse
// its leading part. It points into text, which must outlive it.
std::optional<std::string_view> caps_value_after(std::string_view text, std::string_view key) {
    // The typed forms must come before the plain one: "width=" also matches "width=(int)1920" and
    // would leave "(int)1920", which has no leading digits. Only the first place where each form
    // occurs is tried.
    for (const auto* form : {"{}=(int)", "{}=(fraction)", "{}=(string)", "{}=", "{}:"}) {
        const auto pattern = fmt::format(fmt::runtime(form), key);
        const auto at = text.find(pattern);
        if (at == std::string_view::npos) continue;
        auto rest = text.substr(at + pattern.size());
        // When only blanks follow, find_first_not_of gives npos; the cap at the size then empties
        // rest and the next form is tried.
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
        // Tested after each digit, so value is at most 4294967295 before it is multiplied and the
        // 64-bit sum cannot overflow however long the digits run. "4294967296" gives nothing.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string hide_rtsp_credentials(std::string_view text, std::string_view url) {
    std::string hidden;
    hidden.reserve(text.size());
    // Used for matching the scheme only, while the copied text keeps its case. The index i serves
    // both strings, so they must have the same length.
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
        const auto address = mask_rtsp_address(text.substr(i), kAddressEnds);
        hidden += address.text;
        // Moves on by the length measured in text, not by the size of the masked form just added.
        // The scheme has already been skipped, so the loop advances even when this is 0.
        i += address.length;
    }
    // The password may also appear without its address around it.
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return hidden;
    const auto after_scheme = url.substr(scheme_end + 3);
    const auto userinfo = rtsp_userinfo_length(after_scheme, kAddressEnds);
    if (!userinfo) return hidden;
    // The length is taken to include the closing '@', which is dropped here: for "user:pw@host" 8
    // becomes 7, leaving "user:pw".
    const auto user_info = after_scheme.substr(0, *userinfo - 1);
    // The first colon divides user and password, so a password that has colons itself stays whole:
    // "user:a:b" gives "a:b".
    const auto colon = user_info.find(':');
    if (colon == std::string_view::npos) return hidden;
    const auto password = user_info.substr(colon + 1);
    // An empty password must stop here: find would match it at every position and the loop below
    // would never advance.
    if (password.empty()) return hidden;
    std::string out;
    for (std::size_t at = 0;;) {
        // Searches hidden but writes to out, so the asterisks put in are not searched again, even
        // for a password of "*".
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
    // PLAYING alone is not enough, as output that also reports a refusal or a failure to open or
    // resolve counts as failed. The exit status plays no part, because a stream that keeps playing
    // is ended by timeout with a non-zero status.
    outcome.ok = contains(output, "PLAYING") && !contains(lower, "could not open resource") &&
                 !says_unauthorized(lower) && !contains(lower, "refused") && !contains(lower, "could not resolve");
    outcome.exited = status.code.has_value();
    // A run without an exit code is stored as 0, so this field means something only when exited is
    // true.
    outcome.exit_status = static_cast<std::uint8_t>(status.code.value_or(0));
    outcome.codec = announced_codec(lower);
    outcome.resolution = announced_resolution(output);
    // Moved last, because the resolution above is still read from output.
    outcome.output = std::move(output);
    return outcome;
}

std::expected<RtspProbeOutcome, services::ProcessError> run_rtsp_probe(const std::string& url, const Clock& clock,
                                                                       const GstRegistry& registry) {
    const auto began = clock.steady_now();
    auto ran = registry.run_confined(
        services::Command{.program = "timeout",
                          .args = {"4s", "gst-launch-1.0", "-v", "rtspsrc", "location=" + url, "latency=100",
                                   "protocols=udp", "timeout=3000000", "!", "fakesink", "sync=false"},
                          .env = std::nullopt,
                          .stdin_mode = services::Command::Stdin::kNull},
        kRunLimit);
    if (!ran) return std::unexpected(std::move(ran.error()));
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - began);
    // The newline keeps the last word of standard output from joining the first of standard error,
    // which would defeat the whole-word search.
    return read_rtsp_probe(text::to_valid_utf8(ran->stdout_bytes) + "\n" + text::to_valid_utf8(ran->stderr_bytes),
                           ran->status, latency);
}

std::optional<std::string> rtsp_probe_reason(const RtspProbeOutcome& outcome) {
    if (outcome.exited && outcome.exit_status == kTimedOutStatus) return "timeout";
    if (outcome.ok) return std::nullopt;
    const auto lower = text::ascii_lower(outcome.output);
    // The first match decides, so output with both "unauthorized" and "refused" gives
    // "unauthorized". A run that never reached PLAYING and shows none of these texts ends as
    // "unknown".
    if (says_unauthorized(lower)) return "unauthorized";
    if (contains(lower, "refused")) return "connection-refused";
    if (contains(lower, "could not resolve")) return "dns-failure";
    return "unknown";
}

}  // namespace brix::camera
