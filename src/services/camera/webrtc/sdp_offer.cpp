/*
 * Answers questions about a browser's SDP offer on two separate routes. The candidate functions
 * work straight on the raw text, line by line. The codec functions need an OfferTable first:
 * read_offer_table sorts the lines into blocks and lower-cases the format values, and
 * for_each_h264_format then joins rtpmap and fmtp entries by payload type for both offer_has_codec
 * and offer_codec_fmtp. Because the table holds lower-case text, the later comparisons are plain
 * ones against lower-case literals.
 */
#include "services/camera/webrtc/sdp_offer.hpp"

#include <algorithm>
#include <bitset>
#include <charconv>

#include <fmt/format.h>

#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera::webrtc {
namespace {

// Both prefixes are compared with a lower-cased line head, so they must stay lower case
// themselves.
constexpr std::string_view kRtpmap = "a=rtpmap:";
constexpr std::string_view kFmtp = "a=fmtp:";

// Hands f each piece between semicolons, trimmed. Empty pieces are passed on too: "a=1;" gives
// "a=1" and then "", so f has to cope with an empty view.
template <class F>
void for_each_param(std::string_view params, F&& f) {
    std::size_t start = 0;
    // With "a;b" the pieces start at 0 and 2, then start becomes 4, which is past the size of 3
    // and ends the loop. The min turns a missing semicolon into the end of the text.
    while (start <= params.size()) {
        const auto end = std::min(params.find(';', start), params.size());
        f(text::trim(params.substr(start, end - start)));
        start = end + 1;
    }
}

// Compares whole parameters, so "packetization-mode=10" does not count. The text must already be
// lower case, as the table's params are.
bool declares_packetization_mode_1(std::string_view params) {
    bool found = false;
    for_each_param(params, [&](std::string_view param) { found = found || param == "packetization-mode=1"; });
    return found;
}

bool is_hex_six(std::string_view value) {
    return value.size() == 6 && std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Lower case, because offer_codec_fmtp lower-cases the offered values before comparing. The first
// two digits are what it treats as the profile. Any name other than "high" or "main" gets the
// 42e01f default.
std::string_view preferred_profile_level_id(std::string_view profile) {
    if (profile == "high") return "64002a";
    if (profile == "main") return "4d002a";
    return "42e01f";
}

std::expected<std::uint8_t, std::string> payload_type_of(std::string_view token) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The end check rejects trailing characters such as "96x", and from_chars itself refuses
    // signs, blanks and overflow. The upper limit matters beyond syntax: the result indexes the
    // fmtps array and the seen bitset, which both have 128 places. The message quotes at most 16
    // characters of the token.
    if (token.empty() || error != std::errc{} || end != token.data() + token.size() || value > kMaxPayloadType) {
        return std::unexpected(fmt::format("the payload type {} is not a number from 0 to {}",
                                           text::quoted(text::first_characters(token, 16)), kMaxPayloadType));
    }
    return static_cast<std::uint8_t>(value);
}

// The payload type in front of an rtpmap or fmtp value, and the rest after the one blank that
// ends it (nothing without one).
struct PayloadTypeValue {
    std::uint8_t payload_type = 0;
    std::optional<std::string_view> rest;
};
// "96 h264/90000" gives 96 and "h264/90000", while a bare "96" gives 96 and no rest. A value that
// starts with a blank has an empty token and therefore fails.
std::expected<PayloadTypeValue, std::string> split_payload_type(std::string_view value) {
    const auto end = value.find_first_of(" \t");
    auto type = payload_type_of(value.substr(0, end));
    if (!type) return std::unexpected(type.error());
    if (end == std::string_view::npos) return PayloadTypeValue{.payload_type = *type, .rest = std::nullopt};
    return PayloadTypeValue{.payload_type = *type, .rest = value.substr(end + 1)};
}

}  // namespace

// Splitting on white space makes leading blanks harmless, and both the attribute name and the
// transport are compared without case, so "A=Candidate:1 1 TCP ..." matches.
bool is_tcp_candidate(std::string_view line) {
    const auto tokens = text::split_white_space(line);
    constexpr std::string_view kPrefix = "a=candidate:";
    if (tokens.empty() || tokens.front().size() < kPrefix.size() ||
        text::ascii_lower(tokens.front().substr(0, kPrefix.size())) != kPrefix) {
        return false;
    }
    return std::any_of(tokens.begin(), tokens.end(),
                       [](std::string_view token) { return text::ascii_lower(token) == "tcp"; });
}

std::size_t count_tcp_candidates(std::string_view sdp) {
    const auto lines = text::trimmed_lines(sdp);
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), is_tcp_candidate));
}

// Walks the raw text instead of trimmed lines, since the kept lines must come out byte for byte.
std::string drop_tcp_candidates(std::string_view sdp) {
    std::string kept;
    kept.reserve(sdp.size());
    std::size_t start = 0;
    while (start < sdp.size()) {
        const auto newline = sdp.find('\n', start);
        // The piece includes its newline, so dropping a line drops its ending as well. A last line
        // without a newline runs to the end of the text.
        const auto end = newline == std::string_view::npos ? sdp.size() : newline + 1;
        const auto piece = sdp.substr(start, end - start);
        // A shortened view used just for the test; what gets appended is the untouched piece.
        auto line = piece;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (!is_tcp_candidate(line)) kept += piece;
        start = end;
    }
    return kept;
}

std::expected<OfferTable, std::string> read_offer_table(std::string_view sdp) {
    OfferTable offer;
    // Block 0 exists before any line is read, so lines ahead of the first "m=" have a place and
    // back() is valid from the start.
    offer.blocks.emplace_back();
    for (const auto line : text::trimmed_lines(sdp)) {
        if (line.empty()) continue;
        // The new block is opened before the index is taken, which makes the "m=" line the first
        // line of its own block and gives the formats after it the right block number.
        if (line.starts_with("m=")) offer.blocks.emplace_back();
        const auto block = offer.blocks.size() - 1;
        offer.blocks.back().push_back(line);

        // The head is cut to the length of the longer prefix, so it equals kRtpmap outright, while
        // the shorter kFmtp needs starts_with.
        const auto head = text::ascii_lower(line.substr(0, kRtpmap.size()));
        if (head == kRtpmap) {
            // The payload type is the first token after the attribute name.
            auto value = split_payload_type(text::trim(line.substr(kRtpmap.size())));
            if (!value) return std::unexpected(value.error());
            offer.rtpmaps.push_back({.payload_type = value->payload_type,
                                     .block = block,
                                     .encoding = text::ascii_lower(text::trim(value->rest.value_or("")))});
        } else if (head.starts_with(kFmtp)) {
            auto value = split_payload_type(line.substr(kFmtp.size()));
            if (!value) return std::unexpected(value.error());
            // An fmtp line with a payload type and nothing after it carries no parameters and is
            // skipped, whereas an rtpmap line in that state is stored with an empty encoding.
            if (!value->rest) continue;
            offer.fmtps[value->payload_type].push_back({.block = block, .params = text::ascii_lower(*value->rest)});
        }
    }
    return offer;
}

void for_each_h264_format(const OfferTable& offer, std::optional<std::size_t> block,
                          const std::function<bool(std::uint8_t, std::string_view)>& visit) {
    // Marks payload types whose H.264 rtpmap has been taken. Without a block filter, a type mapped
    // in two sections is walked once, but with the fmtp lines of both.
    std::bitset<kMaxPayloadType + 1> seen;
    for (const auto& rtpmap : offer.rtpmaps) {
        if ((block && rtpmap.block != *block) || seen[rtpmap.payload_type] || !rtpmap.encoding.contains("h264/")) {
            continue;
        }
        seen[rtpmap.payload_type] = true;
        for (const auto& fmtp : offer.fmtps[rtpmap.payload_type]) {
            if (block && fmtp.block != *block) continue;
            // A false from visit leaves the whole walk, not just the current payload type.
            if (declares_packetization_mode_1(fmtp.params) && !visit(rtpmap.payload_type, fmtp.params)) return;
        }
    }
}

// Expects lower case, as stored in the table. The slash ends the codec name, so a longer name that
// merely begins with "h265" does not match.
bool is_h265_encoding(std::string_view encoding) {
    return encoding.contains("h265/") || encoding.contains("hevc/");
}

bool offer_has_codec(const OfferTable& offer, std::string_view codec) {
    if (codec == "h264") {
        bool found = false;
        // The assignment yields true and the negation returns false, which stops the walk at the
        // first match.
        for_each_h264_format(offer, std::nullopt, [&](std::uint8_t, std::string_view) { return !(found = true); });
        return found;
    }
    if (codec == "h265") {
        return std::any_of(offer.rtpmaps.begin(), offer.rtpmaps.end(),
                           [](const OfferTable::Rtpmap& rtpmap) { return is_h265_encoding(rtpmap.encoding); });
    }
    return false;
}

// Collects at most one valid profile-level-id from each H.264 fmtp line, then picks from that list
// in the order of the offer.
std::string offer_codec_fmtp(const OfferTable& offer, std::string_view h264_profile) {
    const auto preferred = preferred_profile_level_id(h264_profile);
    std::vector<std::string> offered;
    for_each_h264_format(offer, std::nullopt, [&](std::uint8_t, std::string_view params) {
        bool taken = false;
        for_each_param(params, [&](std::string_view param) {
            const auto equals = param.find('=');
            if (taken || equals == std::string_view::npos) return;
            const auto value = text::trim(param.substr(equals + 1));
            if (text::trim(param.substr(0, equals)) == "profile-level-id" && is_hex_six(value)) {
                offered.push_back(text::ascii_lower(value));
                taken = true;
            }
        });
        // Keeps the walk going, because the choice below needs all the offered values.
        return true;
    });
    std::string chosen(preferred);
    if (!offered.empty()) {
        const auto exact = std::find(offered.begin(), offered.end(), preferred);
        const auto same_profile = std::find_if(offered.begin(), offered.end(), [&](const std::string& value) {
            return value.substr(0, 2) == preferred.substr(0, 2);
        });
        // Exact match first, then the first value of the same profile, then the first offered.
        // With 42e01f preferred, an offer of 64001f and 42001f gives 42001f, and an offer of
        // 64001f alone gives 64001f.
        chosen = exact != offered.end() ? *exact : same_profile != offered.end() ? *same_profile : offered.front();
    }
    return "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=" + chosen;
}

}  // namespace brix::camera::webrtc
