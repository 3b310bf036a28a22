#include "middleware/stream_token_playlist.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <variant>

#include "middleware/credentials.hpp"
#include "middleware/stream_token.hpp"

namespace brix::middleware {
namespace {

// Far above any live playlist; a larger file is served as it is rather than read into memory.
constexpr std::uint64_t kPlaylistLimit = 1 << 20;

// The headers that would let the file service answer a part, or nothing, of the file as it is.
constexpr std::string_view kConditionalHeaders[] = {"Range",    "If-Range",          "If-None-Match",
                                                    "If-Match", "If-Modified-Since", "If-Unmodified-Since"};

// Whether the playlist is for a player that holds nothing but a stream token. The gate takes a
// bearer token before a stream token, and a stream token before the cookie; a request that comes
// with the cookie is served the file as it is all the same, since its segments come with the
// cookie too.
bool admitted_by_stream_token(const http::Request& request) {
    return request.claims && !bearer_token(request.headers) && !session_cookie(request) && query_param(request);
}

std::optional<std::string> read_whole(const http::FileBody& body) {
    if (body.length > kPlaylistLimit) return std::nullopt;
    std::string bytes(body.length, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto got =
            ::pread(body.file->get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(body.offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace

std::string playlist_with_stream_token(std::string_view playlist, std::string_view token) {
    std::string out;
    out.reserve(playlist.size() + playlist.size() / 8);
    while (!playlist.empty()) {
        const auto end = playlist.find('\n');
        auto line = playlist.substr(0, end);
        playlist = end == std::string_view::npos ? std::string_view{} : playlist.substr(end + 1);
        const bool crlf = line.ends_with('\r');
        if (crlf) line.remove_suffix(1);
        out += line;
        if (!line.empty() && !line.starts_with('#')) {
            out += line.find('?') == std::string_view::npos ? '?' : '&';
            out += "stream_token=";
            out += token;
        }
        if (crlf) out += '\r';
        if (end != std::string_view::npos) out += '\n';
    }
    return out;
}

bool is_playlist(std::string_view path) {
    return path.ends_with(".m3u8");
}

http::Response serve_hls(http::Request& request, const http::Handler& files, const JwtSecret& secret,
                         const Clock& clock) {
    if (!is_playlist(request.path) || !admitted_by_stream_token(request)) return files(request);
    for (const auto name : kConditionalHeaders) request.headers.remove(name);
    auto answer = files(request);
    const auto* body = std::get_if<http::FileBody>(&answer.body());
    if (answer.status() != 200 || body == nullptr) return answer;
    const auto playlist = read_whole(*body);
    if (!playlist) return answer;
    // A fresh token for the segments, so a playlist admitted past its token's own lifetime (a
    // reload within the session) names segments the gate takes.
    const auto& holder = *request.claims;
    const auto token =
        mint_stream_token(secret, holder.sub, holder.token_version, holder.exp, StreamScope::kHls, clock);
    const auto content_type = answer.headers().get("Content-Type");
    auto rewritten = http::Response::text(200, playlist_with_stream_token(*playlist, token),
                                          content_type.value_or("application/vnd.apple.mpegurl"));
    rewritten.headers().set("Cache-Control", "no-store");
    return rewritten;
}

}  // namespace brix::middleware
