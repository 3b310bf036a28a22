#include "services/camera/config/custom_pipeline_guard.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "text/strings.hpp"
#include "services/camera/config/rtsp_userinfo.hpp"

namespace brix::camera {
namespace {

// File, network, socket, inter-process and player elements, and the inspector itself.
constexpr std::array<std::string_view, 43> kBlockedElements = {
    "filesrc",       "filesink",       "splitmuxsink",   "multifilesink",   "multifilesrc",
    "giosrc",        "giosink",        "downloadbuffer", "souphttpsrc",     "souphttpclientsink",
    "curlhttpsrc",   "curlhttpsink",   "curlfilesink",   "curlftpsink",     "curlsmtpsink",
    "rtspsrc",       "rtspclientsink", "dashdemux",      "hlsdemux",        "hlssink",
    "hlssink2",      "tcpserversink",  "tcpserversrc",   "tcpclientsrc",    "tcpclientsink",
    "fdsrc",         "fdsink",         "shmsrc",         "shmsink",         "pipesrc",
    "pipesink",      "appsrc",         "appsink",        "multisocketsink", "uridecodebin",
    "uridecodebin3", "urisourcebin",   "playbin",        "playbin3",        "gst-inspect-1.0",
    "dashsink",      "ristsink",       "shout2send",
};

constexpr std::array<char, 10> kForbiddenCharacters = {';', '|', '$', '`', '(', ')', '{', '}', '<', '>'};

// Properties that name files, URLs or bus addresses, or make an element write a file.
constexpr std::array<std::string_view, 12> kForbiddenProperties = {
    "location=",      "uri=",           "filename=",
    "file-path=",     "filepath=",      "dump-to-file=",
    "dbus-address=",  "conn-spec=",     "multipass-cache-file=",
    "option-string=", "mpd-root-path=", "stats-file=",
};

constexpr std::array<std::string_view, 4> kTransportKeys = {"rtsp_transport", "rtsp-transport", "protocols",
                                                            "transport"};

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Lower-cases the way Unicode does, as far as the ASCII names matched here can tell: of all the
// letters outside ASCII only KELVIN SIGN and LATIN CAPITAL LETTER I WITH DOT ABOVE lower-case to
// ASCII letters (k; i and a combining dot). Every other letter outside ASCII stays outside it.
std::string lower_for_matching(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("\xE2\x84\xAA")) {
            out += 'k';
            i += 2;
        } else if (rest.starts_with("\xC4\xB0")) {
            out += "i\xCC\x87";
            i += 1;
        } else {
            const char c = text[i];
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return out;
}

bool names_element(std::string_view lowered, std::string_view name) {
    for (auto at = lowered.find(name); at != std::string_view::npos; at = lowered.find(name, at + 1)) {
        const auto end = at + name.size();
        const bool free_before = at == 0 || !is_ascii_alnum(lowered[at - 1]);
        const bool free_after = end == lowered.size() || !is_ascii_alnum(lowered[end]);
        if (free_before && free_after) return true;
    }
    return false;
}

// A maximal run of ASCII letters and digits equal to "tcp", ignoring case.
bool holds_tcp_word(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_ascii_alnum(text[i])) {
            ++i;
            continue;
        }
        const auto start = i;
        while (i < text.size() && is_ascii_alnum(text[i])) ++i;
        if (text::ascii_lower(text.substr(start, i - start)) == "tcp") return true;
    }
    return false;
}

bool is_transport_key(std::string_view key) {
    return std::ranges::find(kTransportKeys, key) != kTransportKeys.end();
}

// The transport key of the first token that asks for TCP.
std::optional<std::string> tcp_transport_key(const std::vector<std::string_view>& tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto token = tokens[i];
        const auto next = i + 1 < tokens.size() ? std::optional(tokens[i + 1]) : std::nullopt;
        if (const auto eq = token.find('='); eq != std::string_view::npos) {
            auto key = text::ascii_lower(text::trim(token.substr(0, eq)));
            const auto value = token.substr(eq + 1);
            if (is_transport_key(key) && (holds_tcp_word(value) || (value.empty() && next && holds_tcp_word(*next)))) {
                return key;
            }
        }
        auto whole = text::ascii_lower(text::trim(token));
        if (!is_transport_key(whole) || !next) continue;
        if (*next == "=") {
            if (i + 2 < tokens.size() && holds_tcp_word(tokens[i + 2])) return whole;
        } else if (next->starts_with('=') && holds_tcp_word(next->substr(1))) {
            return whole;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> validate_custom_pipeline(std::string_view text) {
    const auto lowered = lower_for_matching(text);
    for (const auto name : kBlockedElements) {
        if (names_element(lowered, name)) {
            return fmt::format(
                "Pipeline contains blocked element '{}'. Only camera source and encoding elements are allowed.", name);
        }
    }
    for (const char c : kForbiddenCharacters) {
        if (text.find(c) != std::string_view::npos) return fmt::format("Pipeline contains forbidden character: {}", c);
    }
    for (const auto property : kForbiddenProperties) {
        if (lowered.find(property) != std::string::npos) {
            return fmt::format(
                "Pipeline contains forbidden property '{}'. Custom pipelines cannot target filesystem paths or URLs.",
                property);
        }
    }
    const auto tokens = text::split_white_space(text);
    if (auto key = tcp_transport_key(tokens)) {
        return fmt::format(
            "Pipeline contains forbidden TCP transport property '{}'. Camera video must use UDP-family transports "
            "only.",
            *key);
    }
    // gst-launch-1.0 reads such a token as its own option; --gst-plugin-load= loads any library.
    for (const auto token : tokens) {
        if (token.starts_with('-')) {
            return fmt::format("Pipeline contains a command-line option '{}'. Only pipeline elements are allowed.",
                               token);
        }
    }
    return std::nullopt;
}

std::string redact_for_log(std::string_view text) {
    constexpr std::string_view kPassphrase = "passphrase=";
    constexpr std::string_view kRtspLocation = "rtspsrc location=\"rtsp";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto rest = text.substr(i);
        if (rest.starts_with(kPassphrase)) {
            out += "passphrase=<REDACTED>";
            i += kPassphrase.size();
            const auto end = text.find_first_of("\t\n \"&,?", i);
            i = end == std::string_view::npos ? text.size() : end;
        } else if (rest.starts_with(kRtspLocation)) {
            out += kRtspLocation;
            i += kRtspLocation.size();
            if (i < text.size() && text[i] == 's') out += text[i++];
            if (text.substr(i).starts_with("://")) {
                out += "://";
                i += 3;
            }
            // The quoted address ends at the next double quote.
            const auto address = mask_rtsp_address(text.substr(i), "\"");
            out += address.text;
            i += address.length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace brix::camera
