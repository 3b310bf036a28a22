#include "services/camera/webrtc/sdp_offer.hpp"

#include <algorithm>

#include "text/strings.hpp"

namespace brix::camera::webrtc {
namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The line trimmed and lower-cased, as every match reads it.
std::string normalised(std::string_view line) {
    return text::ascii_lower(text::trim(line));
}

// The first white-space-delimited token from `at` on.
std::string_view token_at(std::string_view line, std::size_t at) {
    while (at < line.size() && is_space(line[at])) ++at;
    auto end = at;
    while (end < line.size() && !is_space(line[end])) ++end;
    return line.substr(at, end - at);
}

template <class F>
void for_each_param(std::string_view params, F&& f) {
    std::size_t start = 0;
    while (start <= params.size()) {
        const auto end = std::min(params.find(';', start), params.size());
        f(text::trim(params.substr(start, end - start)));
        start = end + 1;
    }
}

bool is_hex_six(std::string_view value) {
    return value.size() == 6 && std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string_view preferred_profile_level_id(std::string_view profile) {
    if (profile == "high") return "64002a";
    if (profile == "main") return "4d002a";
    return "42e01f";
}

}  // namespace

std::vector<std::string_view> sdp_lines(std::string_view sdp) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < sdp.size()) {
        auto end = sdp.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = sdp.size();
        auto line = sdp.substr(start, end - start);
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool is_tcp_candidate(std::string_view line) {
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    constexpr std::string_view kPrefix = "a=candidate:";
    if (line.size() < kPrefix.size() || text::ascii_lower(line.substr(0, kPrefix.size())) != kPrefix) return false;
    for (const auto token : text::split_white_space(line)) {
        if (text::ascii_lower(token) == "tcp") return true;
    }
    return false;
}

std::size_t count_tcp_candidates(std::string_view sdp) {
    const auto lines = sdp_lines(sdp);
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), is_tcp_candidate));
}

std::string drop_tcp_candidates(std::string_view sdp) {
    std::string kept;
    kept.reserve(sdp.size());
    std::size_t start = 0;
    while (start < sdp.size()) {
        const auto newline = sdp.find('\n', start);
        const auto end = newline == std::string_view::npos ? sdp.size() : newline + 1;
        const auto piece = sdp.substr(start, end - start);
        auto line = piece;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (!is_tcp_candidate(line)) kept += piece;
        start = end;
    }
    return kept;
}

std::optional<std::string> fmtp_params_for_payload(std::string_view line, std::string_view payload_type) {
    const auto lower = normalised(line);
    constexpr std::string_view kPrefix = "a=fmtp:";
    if (!std::string_view(lower).starts_with(kPrefix)) return std::nullopt;
    auto end = kPrefix.size();
    while (end < lower.size() && !is_space(lower[end])) ++end;
    if (end == lower.size()) return std::nullopt;
    if (std::string_view(lower).substr(kPrefix.size(), end - kPrefix.size()) != payload_type) return std::nullopt;
    return lower.substr(end + 1);
}

std::vector<std::string> h264_payload_types(std::string_view sdp) {
    std::vector<std::string> types;
    for (const auto line : sdp_lines(sdp)) {
        const auto lower = normalised(line);
        if (!std::string_view(lower).starts_with("a=rtpmap:") || lower.find("h264/") == std::string::npos) continue;
        if (const auto type = token_at(lower, 9); !type.empty()) types.emplace_back(type);
    }
    return types;
}

bool has_packetization_mode_1(std::string_view params) {
    bool found = false;
    for_each_param(params, [&](std::string_view param) { found = found || param == "packetization-mode=1"; });
    return found;
}

bool offer_has_codec(std::string_view sdp, std::string_view codec) {
    if (codec == "h264") {
        const auto lines = sdp_lines(sdp);
        for (const auto& type : h264_payload_types(sdp)) {
            for (const auto line : lines) {
                const auto params = fmtp_params_for_payload(line, type);
                if (params && has_packetization_mode_1(*params)) return true;
            }
        }
        return false;
    }
    if (codec == "h265") {
        for (const auto line : sdp_lines(sdp)) {
            const auto lower = normalised(line);
            if (std::string_view(lower).starts_with("a=rtpmap:") &&
                (lower.find("h265/") != std::string::npos || lower.find("hevc/") != std::string::npos)) {
                return true;
            }
        }
    }
    return false;
}

std::string offer_codec_fmtp(std::string_view sdp, std::string_view h264_profile) {
    const auto preferred = preferred_profile_level_id(h264_profile);
    std::vector<std::string> offered;
    const auto lines = sdp_lines(sdp);
    for (const auto& type : h264_payload_types(sdp)) {
        for (const auto line : lines) {
            const auto params = fmtp_params_for_payload(line, type);
            if (!params || !has_packetization_mode_1(*params)) continue;
            bool taken = false;
            for_each_param(*params, [&](std::string_view param) {
                const auto equals = param.find('=');
                if (taken || equals == std::string_view::npos) return;
                const auto value = text::trim(param.substr(equals + 1));
                if (text::trim(param.substr(0, equals)) == "profile-level-id" && is_hex_six(value)) {
                    offered.push_back(text::ascii_lower(value));
                    taken = true;
                }
            });
        }
    }
    std::string chosen(preferred);
    if (!offered.empty()) {
        const auto exact = std::find(offered.begin(), offered.end(), preferred);
        const auto same_profile = std::find_if(offered.begin(), offered.end(), [&](const std::string& value) {
            return value.substr(0, 2) == preferred.substr(0, 2);
        });
        chosen = exact != offered.end() ? *exact : same_profile != offered.end() ? *same_profile : offered.front();
    }
    return "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=" + chosen;
}

}  // namespace brix::camera::webrtc
