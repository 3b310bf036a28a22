// HLS playlists for players that reach /hls through a stream token alone (they can send neither
// a header nor a cookie). Such a player fetches the segments by the bare URIs the playlist
// names, which the request gate would refuse; so a playlist admitted by a stream token is
// answered with a fresh token of the same holder added to every URI, and not cached, since the
// token expires. Bearer and cookie clients get the file as it is. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "config/jwt_secret.hpp"
#include "http/handler.hpp"

namespace brix::middleware {

// The playlist with "stream_token=<token>" added to the query of every URI line (a line that is
// neither empty nor a tag or comment); line endings are kept.
std::string playlist_with_stream_token(std::string_view playlist, std::string_view token);

// Whether an /hls path names a playlist (which a player reloads) rather than a segment.
bool is_playlist(std::string_view path);

// The HLS file service's answer through `files`, a playlist admitted by a stream token rewritten
// with a token minted under `secret` for the holder the gate put into the request's claims.
http::Response serve_hls(http::Request& request, const http::Handler& files, const JwtSecret& secret,
                         const Clock& clock = system_clock());

}  // namespace brix::middleware
